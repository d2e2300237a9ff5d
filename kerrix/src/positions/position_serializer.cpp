/*
 * Packs a term's position deltas into bit-packed blocks as they arrive and holds them in memory
 * until close_term, which writes the block count and the bit widths ahead of the packed bytes.
 */
#include "kerrix/positions/position_serializer.h"

#include "kerrix_common/vint.h"

namespace kerrix {

using kerrix_common::VInt;

PositionSerializer::PositionSerializer(kerrix_common::ByteWriter& out) : out_(&out) {
  data_.reserve(128'000);
}

void PositionSerializer::write_position_deltas(std::span<const uint32_t> deltas) {
  for (uint32_t delta : deltas) {
    block_[block_len_++] = delta;
    if (block_len_ == COMPRESSION_BLOCK_SIZE) flush_block();
  }
}

void PositionSerializer::flush_block() {
  const uint32_t num_bits = block_num_bits(block_);
  bit_widths_.push_back(static_cast<uint8_t>(num_bits));
  pack_block(block_, num_bits, data_);
  block_len_ = 0;
}

void PositionSerializer::close_term() {
  // Leftovers short of a full block follow the packed blocks as VInts and have no bit width.
  for (size_t i = 0; i < block_len_; ++i) VInt::serialize_into_vec(block_[i], data_);
  block_len_ = 0;
  VInt::serialize(bit_widths_.size(), out_);
  out_.write_all(bit_widths_);
  out_.write_all(data_);
  bit_widths_.clear();
  data_.clear();
}

}  // namespace kerrix
