// The documents of one term in one segment as a doc-id cursor, with the term frequency and
// the positions of the current document.
//
//   SegmentPostings postings(BlockSegmentPostings::open(...), PositionReader::open(...));
//   for (DocId d = postings.doc(); d != TERMINATED; d = postings.advance()) {
//     postings.positions(positions);
//   }
//   if (postings.corrupted()) ...   // the bytes disagreed with what they announced
//
// Moves forward only (positions may be read again). One thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kerrix/positions/position_reader.h"
#include "kerrix/postings/block_segment_postings.h"
#include "kerrix/query/doc_set.h"

namespace kerrix {

// A doc set that also knows, for its current document, the term frequency and positions.
class Postings : public DocSet {
 public:
  [[nodiscard]] virtual uint32_t term_freq() const = 0;
  // The current document's positions plus `offset`, in increasing order; empty without
  // positions. Damaged postings may give fewer than `term_freq` (and set `corrupted()`).
  virtual void positions_with_offset(uint32_t offset, std::vector<uint32_t>& out) = 0;
  void positions(std::vector<uint32_t>& out) { positions_with_offset(0, out); }
};

class SegmentPostings final : public Postings {
 public:
  explicit SegmentPostings(BlockSegmentPostings block_postings,
                           std::optional<PositionReader> position_reader = std::nullopt)
      : block_postings_(std::move(block_postings)), position_reader_(std::move(position_reader)) {}
  // TERMINATED from the start.
  [[nodiscard]] static SegmentPostings empty() { return SegmentPostings(BlockSegmentPostings::empty()); }

  DocId advance() override {
    if (cur_ == COMPRESSION_BLOCK_SIZE - 1) return advance_block();
    ++cur_;
    return doc();
  }
  DocId seek(DocId target) override;
  [[nodiscard]] DocId doc() const override { return block_postings_.docs()[cur_]; }
  [[nodiscard]] uint32_t size_hint() const override { return block_postings_.doc_freq(); }
  [[nodiscard]] uint32_t term_freq() const override { return block_postings_.freqs()[cur_]; }
  void positions_with_offset(uint32_t offset, std::vector<uint32_t>& out) override;

  // The alive documents from the current one to the end, counted on a copy.
  [[nodiscard]] uint32_t doc_freq_given_deletes(const AliveBitSet& alive) const {
    SegmentPostings copy = *this;
    return copy.count(alive);
  }

  [[nodiscard]] BlockSegmentPostings& block_postings() { return block_postings_; }
  [[nodiscard]] const BlockSegmentPostings& block_postings() const { return block_postings_; }
  // The postings or positions bytes disagreed with what they announced.
  [[nodiscard]] bool corrupted() const {
    return block_postings_.corrupted() || positions_corrupted_ || (position_reader_ && position_reader_->corrupted());
  }

 private:
  DocId advance_block();

  BlockSegmentPostings block_postings_;
  size_t cur_ = 0;
  std::optional<PositionReader> position_reader_;
  bool positions_corrupted_ = false;
};

}  // namespace kerrix
