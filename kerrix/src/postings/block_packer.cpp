/*
 * Packs blocks of 128 integers at one bit width per block and unpacks them again. Value i belongs
 * to lane i % 4, and the 32-bit words of the four lanes are interleaved in the output. Packing is
 * a scalar loop over a 64-bit accumulator, while unpacking looks up a function compiled for the
 * width and handles four lanes at once. The width is not part of the packed bytes, so the caller
 * has to keep it.
 */
#include "kerrix/postings/block_packer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"

namespace kerrix {

namespace {
constexpr size_t kLanes = 4;
constexpr size_t kLaneLen = COMPRESSION_BLOCK_SIZE / kLanes;

// Word `word` of the four lanes.
using LaneWords = uint32_t __attribute__((vector_size(16)));

LaneWords load_lane_words(const uint8_t* packed, size_t word) {
  LaneWords words;
  for (size_t lane = 0; lane < kLanes; ++lane) words[lane] = kerrix_common::load_u32_le(packed + 16 * word + 4 * lane);
  return words;
}

// Entry `kEntry` of the four lanes at width `kBits`: its bits start in word
// kEntry * kBits / 32 and may run into the next one.
template <uint32_t kBits, size_t kEntry>
void unpack_entry(const uint8_t* packed, uint32_t* out) {
  constexpr size_t first_bit = kEntry * kBits;
  constexpr size_t word = first_bit / 32;
  constexpr uint32_t shift = first_bit % 32;
  // Shifting a 32-bit value by 32 is undefined, so the full width gets its own mask.
  constexpr uint32_t mask = kBits == 32 ? ~uint32_t{0} : (uint32_t{1} << kBits) - 1;
  LaneWords values = load_lane_words(packed, word) >> shift;
  // A split entry takes its high bits from the next word: at width 5, entry 6 starts at bit 30, so
  // 2 bits come from word 0 and 3 from word 1.
  if constexpr (shift + kBits > 32) values |= load_lane_words(packed, word + 1) << (32 - shift);
  values &= mask;
  std::memcpy(out + kLanes * kEntry, &values, sizeof(values));
}

template <uint32_t kBits, size_t... kEntries>
void unpack_entries(const uint8_t* packed, uint32_t* out, std::index_sequence<kEntries...>) {
  (unpack_entry<kBits, kEntries>(packed, out), ...);
}

// The block at one width, every shift and mask known when compiled.
template <uint32_t kBits>
void unpack_width(const uint8_t* packed, uint32_t* out) {
  if constexpr (kBits == 0) {
    std::fill_n(out, COMPRESSION_BLOCK_SIZE, 0);
  } else {
    unpack_entries<kBits>(packed, out, std::make_index_sequence<kLaneLen>{});
  }
}

using Unpacker = void (*)(const uint8_t*, uint32_t*);

template <size_t... kWidths>
constexpr std::array<Unpacker, sizeof...(kWidths)> unpackers(std::index_sequence<kWidths...>) {
  return {&unpack_width<static_cast<uint32_t>(kWidths)>...};
}

// By width, 0 to 32.
constexpr std::array<Unpacker, 33> kUnpackers = unpackers(std::make_index_sequence<33>{});

}  // namespace

uint32_t block_num_bits(BlockValues values) {
  uint32_t all = 0;
  // The OR has the same top bit as the largest value: 3 and 8 give 11, hence 4 bits. A block of
  // zeros needs 0 bits.
  for (uint32_t value : values) all |= value;
  return static_cast<uint32_t>(std::bit_width(all));
}

// Values must fit in num_bits: they are not masked here, and wider ones would spill into their
// neighbours.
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
      // At width 5 the seventh entry brings 35 bits: one word is stored and 3 bits stay. The 32
      // entries of a lane fill whole words, so nothing is left pending.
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
  kUnpackers[num_bits](packed.data(), out.data());
}

}  // namespace kerrix
