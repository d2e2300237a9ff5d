/*
 * Writes integers as 7-bit groups, lowest first, with the high bit set on the last byte and clear
 * on the others.
 */
#include "kerrix_common/vint.h"

#include "kerrix_common/io_error.h"

namespace kerrix_common {
namespace {

// Writes the groups of `value` to `out`, which has room for all of them.
template <typename T>
size_t encode(T value, uint8_t* out) {
  size_t n = 0;
  // 300 puts 0x2C in the first byte and leaves 2, so the output is 0x2C 0x82. Zero skips the loop
  // and becomes 0x80.
  while (value >= 0x80) {
    out[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
  out[n++] = static_cast<uint8_t>(value | 0x80);
  return n;
}

// The 128-bit read; VInt::deserialize is the same loop for 64 bits.
template <typename T>
T decode(std::span<const uint8_t>& reader) {
  T result = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < reader.size(); ++i) {
    const uint8_t byte = reader[i];
    // Shifting by the full width or more is undefined, so groups beyond it are consumed but
    // ignored.
    if (shift < sizeof(T) * 8) result |= static_cast<T>(byte & 0x7F) << shift;
    shift += 7;
    if (byte & 0x80) {
      reader = reader.subspan(i + 1);
      return result;
    }
  }
  // No final byte was found. The reader is emptied before the throw, and this function relies on
  // throw_truncated not returning.
  reader = reader.subspan(reader.size());
  VInt::throw_truncated();
}

}  // namespace

void VInt::serialize(uint64_t value, ByteWriter& writer) {
  std::array<uint8_t, kMaxLen> buffer;
  const size_t n = serialize_into(value, buffer);
  writer.write_all(std::span<const uint8_t>(buffer.data(), n));
}

// Uses the loop condition of encode, so the two must change together: 127 takes one byte, 128
// takes two.
size_t VInt::serialized_len(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

void VInt::throw_truncated() {
  throw IoError(IoErrorKind::InvalidData, "Reach end of buffer while reading VInt");
}

void VInt::throw_invalid_u32() {
  throw IoError(IoErrorKind::InvalidData, "Corrupted data. Invalid VInt 32");
}

void VIntU128::serialize(u128 value, ByteWriter& writer) {
  // 128 bits in groups of 7 can fill 19 bytes, so kMaxLen must be at least that.
  uint8_t buffer[kMaxLen];
  const size_t n = encode(value, buffer);
  writer.write_all(std::span<const uint8_t>(buffer, n));
}

u128 VIntU128::deserialize(std::span<const uint8_t>& reader) {
  return decode<u128>(reader);
}

}  // namespace kerrix_common
