// Reads unsigned values that all take the same number of bits (0 to 56, or 64), packed as
// one little-endian bit stream: value i occupies bits i × w to i × w + w - 1, bit b of the
// stream being bit b mod 8 of byte b / 8. Bit addresses are 64-bit, so data may exceed
// 512 MiB.
//
//   BitUnpacker unpacker(13);
//   uint64_t v = unpacker.get(7, data);
//   std::vector<uint32_t> rows;
//   unpacker.get_ids_for_value_range(10, 20, 0, 100, data, rows);
//
// The width comes from a file header: widths 57 to 63 and above 64 throw IoError
// InvalidData. Callers check that the data holds their values (`packed_len`); `get` of a
// value that starts beyond the data is a caller error (fatal), and the range selection
// throws IoError InvalidData "Requested index is out of bounds." when the data is too short.
// Thread safety: an immutable value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kerrix_common/endian.h"

namespace kerrix_bitpacker {

class BitUnpacker {
 public:
  explicit BitUnpacker(uint32_t num_bits);

  [[nodiscard]] uint32_t num_bits() const { return num_bits_; }
  [[nodiscard]] uint64_t mask() const { return mask_; }

  // Bytes that `num_values` values of `num_bits` bits take: ceil(num_values × num_bits / 8).
  [[nodiscard]] static uint64_t packed_len(uint64_t num_values, uint32_t num_bits) {
    return (num_values * num_bits + 7) / 8;
  }

  // Value `index`: one unaligned 8-byte load, a shift and a mask; the last values of the
  // data go through `get_slow_path`.
  [[nodiscard]] uint64_t get(uint32_t index, std::span<const uint8_t> data) const {
    const uint64_t bit_addr = uint64_t{index} * num_bits_;
    const uint64_t byte_addr = bit_addr >> 3;
    const auto shift = static_cast<unsigned>(bit_addr & 7);
    if (byte_addr + 8 <= data.size()) {
      return (kerrix_common::load_u64_le(data.data() + byte_addr) >> shift) & mask_;
    }
    return get_slow_path(byte_addr, shift, data);
  }

  // Replaces `out` with every row r of [start, end), ascending, whose value v has
  // low <= v <= high.
  void get_ids_for_value_range(uint64_t low, uint64_t high, uint32_t start, uint32_t end, std::span<const uint8_t> data,
                               std::vector<uint32_t>& out) const;

 private:
  [[nodiscard]] uint64_t get_slow_path(uint64_t byte_addr, unsigned shift, std::span<const uint8_t> data) const;
  void check_covers(uint32_t end, std::span<const uint8_t> data) const;

  uint64_t mask_ = 0;
  uint32_t num_bits_ = 0;
};

// The `width` (0 to 56) bits at bit `bit_pos` of `bits`, for streams that interleave
// values of several widths: the 8 bytes from byte bit_pos / 8 as a little-endian u64
// (missing bytes past the end read as 0), shifted right by bit_pos % 8 and masked. The
// caller checks that bit_pos / 8 lies inside `bits`.
[[nodiscard]] uint64_t read_bits(std::span<const uint8_t> bits, uint64_t bit_pos, uint32_t width);

}  // namespace kerrix_bitpacker
