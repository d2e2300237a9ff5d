// Byte runs and the fixed-width integer encodings of the stored formats.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace bosquet {

// Borrowed bytes, usually pointing into LMDB's memory map; valid as long as their source.
using Bytes = std::span<const std::uint8_t>;
using ByteBuffer = std::vector<std::uint8_t>;

// Most significant byte first, so comparing the bytes in order ranks values numerically: 255 is 00
// 00 00 FF and sorts before 256, 00 00 01 00.
inline void append_u32_be(ByteBuffer& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

inline void append_u32_le(ByteBuffer& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
}

// Copies the bit pattern rather than converting the value, so -0.0 keeps its sign; 1.0f is
// appended as 00 00 80 3F.
inline void append_f32_le(ByteBuffer& out, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  append_u32_le(out, bits);
}

// `p` must have four readable bytes but needs no alignment. Each byte is widened to unsigned
// first, since shifting a promoted int of 0x80 or more by 24 would reach the sign bit.
inline std::uint32_t read_u32_be(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline std::uint32_t read_u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

inline float read_f32_le(const std::uint8_t* p) {
  std::uint32_t bits = read_u32_le(p);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace bosquet
