// A doc set over a bit set of one segment's documents (bit i of word w = doc 64·w + i), and
// `ConstScorer`, which gives every document of a doc set one score.
//
//   ConstScorer<BitSetDocSet> scorer(BitSetDocSet(std::move(matches)), boost);
#pragma once

#include <cstdint>
#include <utility>

#include "kerrix/query/query.h"
#include "kerrix_common/bit_set.h"

namespace kerrix {

class BitSetDocSet final : public DocSet {
 public:
  // Stands on the first set bit (TERMINATED for none).
  explicit BitSetDocSet(kerrix_common::BitSet bit_set);

  DocId advance() override;
  DocId seek(DocId target) override;
  [[nodiscard]] DocId doc() const override { return doc_; }
  [[nodiscard]] uint32_t size_hint() const override { return static_cast<uint32_t>(bit_set_.len()); }

 private:
  // The lowest bit of `cursor_bits_`, else of the next non-empty word, else TERMINATED.
  DocId take_next();

  kerrix_common::BitSet bit_set_;
  uint32_t cursor_word_ = 0;
  uint64_t cursor_bits_ = 0;
  DocId doc_ = TERMINATED;
};

template <typename Docs>
class ConstScorer final : public Scorer {
 public:
  ConstScorer(Docs docs, Score score) : docs_(std::move(docs)), score_(score) {}

  DocId advance() override { return docs_.advance(); }
  DocId seek(DocId target) override { return docs_.seek(target); }
  size_t fill_buffer(std::span<DocId, DOC_BUFFER_LEN> buffer) override { return docs_.fill_buffer(buffer); }
  [[nodiscard]] DocId doc() const override { return docs_.doc(); }
  [[nodiscard]] uint32_t size_hint() const override { return docs_.size_hint(); }
  uint32_t count(const AliveBitSet& alive) override { return docs_.count(alive); }
  uint32_t count_including_deleted() override { return docs_.count_including_deleted(); }
  [[nodiscard]] Score score() override { return score_; }

 private:
  Docs docs_;
  Score score_;
};

}  // namespace kerrix
