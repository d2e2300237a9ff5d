// 32-bit MurmurHash2 with the engine's seed, over little-endian 4-byte blocks.
#pragma once

#include <cstdint>
#include <span>

namespace kerrix_stacker {

inline constexpr uint32_t kMurmurSeed = 0xC13F64AF;

[[nodiscard]] uint32_t murmurhash2(std::span<const uint8_t> key, uint32_t seed = kMurmurSeed);

}  // namespace kerrix_stacker
