// Ordered cursors over the doc ids of one segment. A doc set stands on its first document
// when created (on TERMINATED when it has none), so `doc` is valid before any `advance`.
//
//   for (DocId d = postings.doc(); d != TERMINATED; d = postings.advance()) use(d);
//   std::array<DocId, DOC_BUFFER_LEN> buffer;
//   size_t n = postings.fill_buffer(buffer);
//
// A doc set belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kerrix/doc_id.h"
#include "kerrix/fastfield/alive_bitset.h"

namespace kerrix {

inline constexpr size_t DOC_BUFFER_LEN = 64;

class DocSet {
 public:
  virtual ~DocSet() = default;
  // The next doc id; TERMINATED once past the last, and from then on.
  virtual DocId advance() = 0;
  // The first doc id at or after `target` (which never exceeds TERMINATED); a doc set already
  // at or past it does not move. Default: advance until there.
  virtual DocId seek(DocId target);
  // Copies up to DOC_BUFFER_LEN doc ids from the current one on, advancing past them;
  // fewer than DOC_BUFFER_LEN means the doc set is exhausted.
  virtual size_t fill_buffer(std::span<DocId, DOC_BUFFER_LEN> buffer);
  [[nodiscard]] virtual DocId doc() const = 0;
  // An estimate of the number of doc ids.
  [[nodiscard]] virtual uint32_t size_hint() const = 0;
  // Consumes the doc set from the current doc on and returns how many of its doc ids are
  // alive (a doc id beyond the set's capacity is not).
  virtual uint32_t count(const AliveBitSet& alive);
  // Consumes the doc set from the current doc on and returns how many doc ids it had.
  virtual uint32_t count_including_deleted();
};

}  // namespace kerrix
