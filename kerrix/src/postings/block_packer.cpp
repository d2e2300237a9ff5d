#include "kerrix/postings/block_packer.h"

#include <bit>

#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"

namespace kerrix {

namespace {
constexpr size_t kLanes = 4;
constexpr size_t kLaneLen = COMPRESSION_BLOCK_SIZE / kLanes;
}  // namespace

uint32_t block_num_bits(BlockValues values) {
  uint32_t all = 0;
  for (uint32_t value : values) all |= value;
  return static_cast<uint32_t>(std::bit_width(all));
}

void pack_block(BlockValues values, uint32_t num_bits, std::vector<uint8_t>& out) {
  if (num_bits > 32) kerrix_common::fatal("assertion failed: num_bits <= 32");
  const size_t start = out.size();
  out.resize(start + packed_block_len(num_bits));
  uint8_t* const block = out.data() + start;
  for (size_t lane = 0; lane < kLanes; ++lane) {
    uint64_t pending = 0;
    uint32_t pending_bits = 0;
    size_t word = 0;
    for (size_t entry = 0; entry < kLaneLen; ++entry) {
      pending |= uint64_t{values[kLanes * entry + lane]} << pending_bits;
      pending_bits += num_bits;
      if (pending_bits >= 32) {
        kerrix_common::store_le(block + 16 * word + 4 * lane, static_cast<uint32_t>(pending));
        pending >>= 32;
        pending_bits -= 32;
        ++word;
      }
    }
  }
}

void unpack_block(std::span<const uint8_t> packed, uint32_t num_bits,
                  std::span<uint32_t, COMPRESSION_BLOCK_SIZE> out) {
  if (num_bits > 32 || packed.size() != packed_block_len(num_bits)) {
    kerrix_common::fatal("assertion failed: packed.len() == 16 * num_bits");
  }
  const uint64_t mask = (uint64_t{1} << num_bits) - 1;
  for (size_t lane = 0; lane < kLanes; ++lane) {
    uint64_t pending = 0;
    uint32_t pending_bits = 0;
    size_t word = 0;
    for (size_t entry = 0; entry < kLaneLen; ++entry) {
      if (pending_bits < num_bits) {
        pending |= uint64_t{kerrix_common::load_u32_le(packed.data() + 16 * word + 4 * lane)} << pending_bits;
        pending_bits += 32;
        ++word;
      }
      out[kLanes * entry + lane] = static_cast<uint32_t>(pending & mask);
      pending >>= num_bits;
      pending_bits -= num_bits;
    }
  }
}

}  // namespace kerrix
