/*
 * Reads fixed-width values back out of a packed little-endian bit stream. A single read too close
 * to the end for a full 64-bit load copies the remaining bytes into a zeroed word. Range selection
 * checks the data length once, decodes groups of 32 rows with a routine specialised for the width,
 * then turns the decoded values into row ids within the same vector.
 */
#include "kerrix_bitpacker/bit_unpacker.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <utility>

#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"

namespace kerrix_bitpacker {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

// Decodes 32 values of W bits from 4 × W bytes starting on a byte boundary, reading the
// input as W little-endian 32-bit words.
template <uint32_t W>
void unpack32(const uint8_t* in, uint32_t* out) {
  if constexpr (W == 0) {
    std::memset(out, 0, 32 * sizeof(uint32_t));
  } else {
    constexpr uint64_t kMask = (uint64_t{1} << W) - 1;
    uint64_t buffer = 0;
    uint32_t buffered = 0;
    for (uint32_t i = 0; i < 32; ++i) {
      // Fewer than W bits left means at most 31, so a refill never exceeds 63 bits. For W = 13 the
      // first word yields two values and leaves 6 bits; the next load makes 38.
      if (buffered < W) {
        buffer |= uint64_t{kerrix_common::load_u32_le(in)} << buffered;
        in += 4;
        buffered += 32;
      }
      out[i] = static_cast<uint32_t>(buffer & kMask);
      buffer >>= W;
      buffered -= W;
    }
  }
}

using Unpack32 = void (*)(const uint8_t*, uint32_t*);

template <size_t... W>
constexpr std::array<Unpack32, sizeof...(W)> make_unpackers(std::index_sequence<W...>) {
  return {&unpack32<static_cast<uint32_t>(W)>...};
}

constexpr auto kUnpackers = make_unpackers(std::make_index_sequence<33>());

}  // namespace

BitUnpacker::BitUnpacker(uint32_t num_bits) : num_bits_(num_bits) {
  // A value starts up to 7 bits into its first byte, so 56 bits still fit one 64-bit load; 64-bit
  // values start on a byte boundary.
  if (num_bits > 56 && num_bits != 64) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("Invalid bit width {}: packed values take 0 to 56 or 64 bits", num_bits));
  }
  mask_ = num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
}

uint64_t BitUnpacker::get_slow_path(uint64_t byte_addr, unsigned shift, std::span<const uint8_t> data) const {
  if (num_bits_ == 0) return 0;
  if (byte_addr >= data.size()) {
    kerrix_common::fatal(
        fmt::format("index out of bounds: packed value at byte {} of {} bytes", byte_addr, data.size()));
  }
  uint8_t word[8] = {};
  // At most 8 bytes may remain from `byte_addr` on, or the copy would overrun `word`.
  std::memcpy(word, data.data() + byte_addr, data.size() - byte_addr);
  return (kerrix_common::load_u64_le(word) >> shift) & mask_;
}

void BitUnpacker::check_covers(uint32_t end, std::span<const uint8_t> data) const {
  if (data.size() < packed_len(end, num_bits_)) {
    throw IoError(IoErrorKind::InvalidData, "Requested index is out of bounds.");
  }
}

void BitUnpacker::get_ids_for_value_range(uint64_t low, uint64_t high, uint32_t start, uint32_t end,
                                          std::span<const uint8_t> data, std::vector<uint32_t>& out) const {
  out.clear();
  if (end <= start) return;
  check_covers(end, data);
  const uint32_t n = end - start;

  // Wider values do not fit the 32-bit slots of `out`, and a larger low bound would be truncated
  // by the cast below.
  if (num_bits_ > 32 || low > UINT32_MAX) {
    for (uint32_t row = start; row < end; ++row) {
      const uint64_t value = get(row, data);
      if (low <= value && value <= high) out.push_back(row);
    }
    return;
  }

  // Decode the whole row range into `out`, 32 rows at a time from the first multiple of 8
  // past `start` (such a row starts on a byte boundary).
  out.resize(n);
  uint32_t row = start;
  // Start 5 gives 8 and start 8 gives 16; the 64-bit type keeps rows near 2^32 from wrapping.
  const uint64_t aligned = uint64_t{start} - start % 8 + 8;
  if (aligned + 32 <= end) {
    for (; row < aligned; ++row) out[row - start] = static_cast<uint32_t>(get(row, data));
    const Unpack32 unpack = kUnpackers[num_bits_];
    for (; uint64_t{row} + 32 <= end; row += 32) {
      unpack(data.data() + uint64_t{row} * num_bits_ / 8, out.data() + (row - start));
    }
  }
  for (; row < end; ++row) out[row - start] = static_cast<uint32_t>(get(row, data));

  // Filter in place: the write index never passes the read index.
  const auto low32 = static_cast<uint32_t>(low);
  const auto high32 = static_cast<uint32_t>(high < UINT32_MAX ? high : UINT32_MAX);
  size_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t value = out[i];
    // Stores each row unconditionally but advances only on a match, so the next row overwrites a
    // rejected one. `value` must be read first, since both indexes may name the same slot.
    out[kept] = start + i;
    kept += (low32 <= value && value <= high32) ? 1 : 0;
  }
  out.resize(kept);
}

uint64_t read_bits(std::span<const uint8_t> bits, uint64_t bit_pos, uint32_t width) {
  static const BitUnpacker kWord(64);
  if (width == 0) return 0;
  // The load begins at the byte holding `bit_pos`, so bit_pos % 8 + width must not exceed 64.
  // Position 13 loads from byte 1 and shifts by 5.
  const uint64_t word = kWord.get(0, bits.subspan(bit_pos / 8));
  return (word >> (bit_pos % 8)) & ((uint64_t{1} << width) - 1);
}

}  // namespace kerrix_bitpacker
