/*
 * Hashes a key in 4-byte blocks, then the 0 to 3 bytes left over, then a final mix.
 */
#include "kerrix_stacker/murmurhash2.h"

#include "kerrix_common/endian.h"

namespace kerrix_stacker {

uint32_t murmurhash2(std::span<const uint8_t> key, uint32_t seed) {
  constexpr uint32_t kMultiplier = 0x5BD1E995;
  constexpr unsigned kShift = 24;
  const size_t len = key.size();
  // Mixing in the length separates keys that differ only in trailing zero bytes.
  uint32_t hash = seed ^ static_cast<uint32_t>(len);
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t block = kerrix_common::load_u32_le(key.data() + i);
    block *= kMultiplier;
    block ^= block >> kShift;
    block *= kMultiplier;
    hash *= kMultiplier;
    hash ^= block;
  }
  // Seven bytes make one block and three leftovers, which fall through all cases; with none left,
  // the extra multiplication is skipped.
  switch (len - i) {
    case 3: hash ^= static_cast<uint32_t>(key[i + 2]) << 16; [[fallthrough]];
    case 2: hash ^= static_cast<uint32_t>(key[i + 1]) << 8; [[fallthrough]];
    case 1:
      hash ^= static_cast<uint32_t>(key[i]);
      hash *= kMultiplier;
      break;
    default: break;
  }
  hash ^= hash >> 13;
  hash *= kMultiplier;
  hash ^= hash >> 15;
  return hash;
}

}  // namespace kerrix_stacker
