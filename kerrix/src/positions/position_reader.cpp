/*
 * Reads runs of term positions from full bit-packed blocks followed by a tail of variable-length
 * integers. open checks the layout and throws on damage, whereas read only sets corrupted_ and
 * carries on. read keeps one decoded block and an anchor, the first block not yet dropped, which
 * moves forward with the offsets and returns to the start for an earlier one.
 */
#include "kerrix/positions/position_reader.h"

#include <algorithm>

#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"

namespace kerrix {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::VInt;

PositionReader PositionReader::open(const kerrix_common::FileSlice& term_positions) {
  PositionReader reader;
  reader.bytes_ = term_positions.read_bytes();
  std::span<const uint8_t> rest = reader.bytes_.as_slice();
  const uint64_t num_blocks = VInt::deserialize(rest);
  // The count comes from the data, so it is checked before first and subspan, which do not check
  // it themselves.
  if (num_blocks > rest.size()) throw IoError(IoErrorKind::InvalidData, "Corrupted positions: widths beyond the bytes");
  const std::span<const uint8_t> widths = rest.first(num_blocks);
  const std::span<const uint8_t> data = rest.subspan(num_blocks);
  uint64_t blocks_len = 0;
  for (uint8_t width : widths) {
    if (width > 32) throw IoError(IoErrorKind::InvalidData, "Corrupted positions: a bit width above 32");
    blocks_len += packed_block_len(width);
  }
  if (blocks_len > data.size()) throw IoError(IoErrorKind::InvalidData, "Corrupted positions: blocks beyond the bytes");
  std::span<const uint8_t> tail = data.subspan(blocks_len);
  uint64_t tail_len = 0;
  // Reading shortens tail, so this loop both counts the values and proves that they decode.
  while (!tail.empty()) {
    (void)VInt::read_u32(tail);
    if (++tail_len >= COMPRESSION_BLOCK_SIZE) {
      throw IoError(IoErrorKind::InvalidData, "Corrupted positions: a tail of a whole block");
    }
  }
  reader.num_positions_ = COMPRESSION_BLOCK_SIZE * num_blocks + tail_len;
  // The original views stay untouched so that rewind can restore them.
  reader.original_bit_widths_ = reader.bit_widths_ = widths;
  reader.original_data_ = reader.data_ = data;
  return reader;
}

void PositionReader::rewind() {
  bit_widths_ = original_bit_widths_;
  data_ = original_data_;
  block_offset_ = kNoBlock;
  anchor_offset_ = 0;
}

// Stops when just the tail is left, so the anchor never passes the tail's start.
void PositionReader::drop_blocks(uint64_t count) {
  for (uint64_t i = 0; i < count && !bit_widths_.empty(); ++i) {
    data_ = data_.subspan(packed_block_len(bit_widths_.front()));
    bit_widths_ = bit_widths_.subspan(1);
    anchor_offset_ += COMPRESSION_BLOCK_SIZE;
  }
}

void PositionReader::decode_block(uint64_t index) {
  // Clears old values, so slots with nothing stored read as 0.
  block_.fill(0);
  block_offset_ = anchor_offset_ + COMPRESSION_BLOCK_SIZE * index;
  if (index < bit_widths_.size()) {
    size_t start = 0;
    // Blocks vary in length, so the start is summed from the anchor; dropping blocks first keeps
    // this short.
    for (uint64_t i = 0; i < index; ++i) start += packed_block_len(bit_widths_[i]);
    const uint32_t width = bit_widths_[index];
    unpack_block(data_.subspan(start, packed_block_len(width)), width, block_);
    block_len_ = COMPRESSION_BLOCK_SIZE;
    return;
  }
  block_len_ = 0;
  if (index > bit_widths_.size()) return;  // beyond the tail: nothing stored
  size_t start = 0;
  for (uint8_t width : bit_widths_) start += packed_block_len(width);
  std::span<const uint8_t> tail = data_.subspan(start);
  try {
    while (!tail.empty() && block_len_ < COMPRESSION_BLOCK_SIZE) block_[block_len_++] = VInt::read_u32(tail);
  } catch (const IoError&) {
    corrupted_ = true;
  }
}

void PositionReader::read(uint64_t offset, std::span<uint32_t> out) {
  if (offset < anchor_offset_) rewind();
  const bool in_decoded_block = block_offset_ != kNoBlock && offset >= block_offset_ &&
                                offset - block_offset_ < COMPRESSION_BLOCK_SIZE;
  if (in_decoded_block) {
    // The decoded block becomes the anchor block.
    drop_blocks((block_offset_ - anchor_offset_) / COMPRESSION_BLOCK_SIZE);
  } else {
    drop_blocks((offset - anchor_offset_) / COMPRESSION_BLOCK_SIZE);
    // The index is 0 unless the offset lies beyond the tail block. If blocks held 128 values and
    // two were full, offset 300 would move the anchor to 256 and decode the tail.
    decode_block((offset - anchor_offset_) / COMPRESSION_BLOCK_SIZE);
  }
  size_t written = 0;
  uint64_t at = offset;
  while (written < out.size()) {
    if (at - block_offset_ >= COMPRESSION_BLOCK_SIZE) {
      decode_block((at - anchor_offset_) / COMPRESSION_BLOCK_SIZE);
    }
    const size_t in_block = static_cast<size_t>(at - block_offset_);
    // With blocks of 128, reading 10 values at offset 125 copies 3, then 7 from the next block.
    const size_t n = std::min(out.size() - written, COMPRESSION_BLOCK_SIZE - in_block);
    if (in_block + n > block_len_) corrupted_ = true;  // positions that were never stored read as 0
    std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(in_block), n, out.begin() + static_cast<std::ptrdiff_t>(written));
    written += n;
    at += n;
  }
}

}  // namespace kerrix
