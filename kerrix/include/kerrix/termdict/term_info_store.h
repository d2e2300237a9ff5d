// The TermInfos of a field's dictionary, by ordinal, in blocks of 256 terms: each block keeps
// its first TermInfo whole in a 39-byte meta and the others as bit-packed offsets from it.
// Only term starts are stored: a term's postings and positions end where the next term's
// begin, so the writer takes the terms' ranges back to back.
//
//   TermInfoStoreWriter writer;
//   writer.write(info);                          // once per term, in ordinal order
//   uint64_t len = std::move(writer).serialize(out);
//   TermInfoStore store = TermInfoStore::open(slice_of_those_len_bytes);
//   TermInfo same = store.get(0);
//
// Format: docs/kerrix-term-dictionary.md. A store is immutable and may be shared between
// threads; a writer belongs to one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "kerrix/termdict/term_info.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/file_slice.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix {

class TermInfoStore {
 public:
  static constexpr uint64_t kBlockLen = 256;
  static constexpr size_t kBlockMetaLen = 39;

  // No terms.
  TermInfoStore() = default;
  // Reads the store header and keeps views of the block metas and the bit area. A store
  // shorter than its header, or whose block metas do not match its term count, throws
  // IoError (UnexpectedEof / InvalidData).
  [[nodiscard]] static TermInfoStore open(const kerrix_common::FileSlice& data);

  [[nodiscard]] uint64_t num_terms() const { return num_terms_; }
  // The TermInfo of `ordinal`. An ordinal at or beyond `num_terms()`, or block data that
  // is corrupt (bad widths, bits outside the bit area, reversed ranges) throws IoError
  // InvalidData; nothing outside the store's bytes is read.
  [[nodiscard]] TermInfo get(TermOrdinal ordinal) const;

 private:
  kerrix_common::OwnedBytes block_metas_;
  kerrix_common::OwnedBytes bit_area_;
  uint64_t num_terms_ = 0;
};

class TermInfoStoreWriter {
 public:
  TermInfoStoreWriter();

  // Appends the next term's TermInfo. Throws IoError InvalidInput, leaving the writer
  // unchanged, when a range is reversed, does not start where the previous term's ended,
  // or is beyond the format (a block's first term spanning 2^32 bytes or more, a block
  // spanning 2^56 bytes or more).
  void write(const TermInfo& info);
  [[nodiscard]] uint64_t num_terms() const { return num_terms_; }
  // Writes the store: block meta length, term count, block metas, bit area. Returns the
  // number of bytes written. Throws the writer's IoError.
  uint64_t serialize(kerrix_common::ByteWriter& out) &&;

 private:
  void flush_block();

  kerrix_common::VecWriter block_metas_;
  kerrix_common::VecWriter bit_area_;
  std::vector<TermInfo> pending_;
  TermInfo last_;
  uint64_t num_terms_ = 0;
};

}  // namespace kerrix
