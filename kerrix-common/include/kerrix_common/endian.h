// Little-endian loads and stores at any alignment (through memcpy, so unaligned addresses
// are fine).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kerrix_common {

// Turns unsigned integers into little-endian bytes and back; the caller must provide sizeof(T)
// bytes at the pointer, as neither direction checks a length.
template <typename T>
[[nodiscard]] inline T load_le(const uint8_t* bytes) {
  static_assert(std::is_unsigned_v<T>);
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    T swapped = 0;
    // Takes the lowest byte first, so it ends up highest: bytes 2C 01 load as 0x2C01 on a
    // big-endian host and become 0x012C, 300.
    for (size_t i = 0; i < sizeof(T); ++i) swapped = static_cast<T>((swapped << 8) | ((value >> (8 * i)) & 0xFF));
    value = swapped;
  }
  return value;
}

template <typename T>
inline void store_le(uint8_t* bytes, T value) {
  static_assert(std::is_unsigned_v<T>);
  // Shifting works on the value, not its memory layout, so no host check is needed.
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

[[nodiscard]] inline uint32_t load_u32_le(const uint8_t* bytes) {
  return load_le<uint32_t>(bytes);
}
[[nodiscard]] inline uint64_t load_u64_le(const uint8_t* bytes) {
  return load_le<uint64_t>(bytes);
}

}  // namespace kerrix_common
