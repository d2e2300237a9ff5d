#include "kerrix/postings/segment_postings.h"

#include <numeric>

namespace kerrix {

DocId SegmentPostings::advance_block() {
  cur_ = 0;
  block_postings_.advance();
  return doc();
}

DocId SegmentPostings::seek(DocId target) {
  if (doc() >= target) return doc();
  block_postings_.seek(target);
  // The number of entries below the target, by halving without branches: the block holds a
  // doc at or past the target (its last doc, or the TERMINATED fillers of a short block).
  const auto& docs = block_postings_.docs();
  size_t start = docs[63] < target ? 64 : 0;
  for (size_t half = 32; half > 0; half /= 2) start += docs[start + half - 1] < target ? half : 0;
  cur_ = start;
  return doc();
}

void SegmentPostings::positions_with_offset(uint32_t offset, std::vector<uint32_t>& out) {
  if (!position_reader_) {
    out.clear();
    return;
  }
  const auto& freqs = block_postings_.freqs();
  const uint64_t start = block_postings_.skip_reader().position_offset() +
                         std::accumulate(freqs.begin(), freqs.begin() + static_cast<std::ptrdiff_t>(cur_), uint64_t{0});
  // Frequencies of damaged postings may point past the stored positions.
  uint64_t num_positions = term_freq();
  if (start + num_positions > position_reader_->num_positions()) {
    positions_corrupted_ = true;
    num_positions = start < position_reader_->num_positions() ? position_reader_->num_positions() - start : 0;
  }
  out.resize(num_positions);
  position_reader_->read(start, out);
  uint32_t position = offset;
  for (uint32_t& entry : out) {
    position += entry;
    entry = position;
  }
}

}  // namespace kerrix
