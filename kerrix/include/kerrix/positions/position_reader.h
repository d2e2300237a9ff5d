// Reads a term's position deltas from its `.pos` bytes by offset (the number of the term's
// positions before the wanted ones): whole blocks before the offset are dropped without
// decoding, and an offset before the previous one rewinds to the start.
//
//   PositionReader reader = PositionReader::open(pos_body.slice(range.start, range.end));
//   std::vector<uint32_t> deltas(term_freq);
//   reader.read(offset, deltas);
//
// `open` checks the block widths and the tail against the bytes (IoError otherwise).
// Offsets beyond the stored positions (frequencies of corrupt postings) read as 0 and set
// `corrupted()`.
// Format: docs/kerrix_postings.md. One thread.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "kerrix/postings/block_packer.h"
#include "kerrix_common/file_slice.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix {

class PositionReader {
 public:
  [[nodiscard]] static PositionReader open(const kerrix_common::FileSlice& term_positions);

  // Fills `out` with the deltas from position number `offset` on.
  void read(uint64_t offset, std::span<uint32_t> out);

  [[nodiscard]] bool corrupted() const { return corrupted_; }
  // Deltas stored for the term.
  [[nodiscard]] uint64_t num_positions() const { return num_positions_; }

 private:
  static constexpr uint64_t kNoBlock = std::numeric_limits<int64_t>::max();

  PositionReader() = default;
  void rewind();
  // Drops `count` whole blocks in front of the remaining ones.
  void drop_blocks(uint64_t count);
  // Decodes block `index` counted from the anchor (the tail after the last full block).
  void decode_block(uint64_t index);

  std::span<const uint8_t> bit_widths_;
  std::span<const uint8_t> data_;
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> block_{};
  uint32_t block_len_ = 0;  // valid entries of the decoded block
  uint64_t block_offset_ = kNoBlock;
  uint64_t anchor_offset_ = 0;
  kerrix_common::OwnedBytes bytes_;
  std::span<const uint8_t> original_bit_widths_;
  std::span<const uint8_t> original_data_;
  uint64_t num_positions_ = 0;
  bool corrupted_ = false;
};

}  // namespace kerrix
