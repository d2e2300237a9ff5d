// Packing of blocks of 128 u32 values in 4 lanes, the form of every doc, frequency and
// position block: value i goes to lane i mod 4 as its entry i div 4; each lane packs its 32
// entries least significant bit first into `num_bits` 32-bit words; the output is
// `num_bits` groups of 16 bytes, group k holding word k of lanes 0 to 3 as little-endian
// u32. A block of width b takes 16 × b bytes (nothing for b = 0).
//
//   std::array<uint32_t, COMPRESSION_BLOCK_SIZE> values = ...;
//   uint32_t num_bits = block_num_bits(values);
//   pack_block(values, num_bits, out);               // appends 16 × num_bits bytes
//   unpack_block(std::span(out).first(16 * num_bits), num_bits, values);
//
// Format: docs/kerrix_postings.md. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kerrix {

inline constexpr size_t COMPRESSION_BLOCK_SIZE = 128;

using BlockValues = std::span<const uint32_t, COMPRESSION_BLOCK_SIZE>;

// Bytes of a packed block of `num_bits` bits per value.
[[nodiscard]] constexpr size_t packed_block_len(uint32_t num_bits) {
  return 16 * size_t{num_bits};
}

// Bits of the largest value (0 when all are 0).
[[nodiscard]] uint32_t block_num_bits(BlockValues values);

// Appends the packed block; `num_bits` (at most 32) must cover every value.
void pack_block(BlockValues values, uint32_t num_bits, std::vector<uint8_t>& out);

// Decodes a packed block; `packed` holds exactly packed_block_len(num_bits) bytes (a caller
// error otherwise, fatal).
void unpack_block(std::span<const uint8_t> packed, uint32_t num_bits,
                  std::span<uint32_t, COMPRESSION_BLOCK_SIZE> out);

}  // namespace kerrix
