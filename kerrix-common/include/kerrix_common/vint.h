// The variable-length unsigned integer of every engine file: 7-bit groups, lowest group
// first, bit 0x80 set on the last byte only. 0 is 80, 300 is 2C 82, 2^64 - 1 is nine 7F
// bytes and 81. A u64 takes 1 to 10 bytes, a u128 up to 19.
//
//   std::vector<uint8_t> out;
//   VInt::serialize_into_vec(300, out);
//   std::span<const uint8_t> in(out);
//   uint64_t v = VInt::deserialize(in);   // 300, `in` now empty
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "kerrix_common/byte_writer.h"

namespace kerrix_common {

__extension__ typedef unsigned __int128 u128;

struct VInt {
  static constexpr size_t kMaxLen = 10;
  uint64_t value = 0;

  // Writes the value at the start of `buffer`; returns the number of bytes (1 to 10).
  static size_t serialize_into(uint64_t value, std::array<uint8_t, kMaxLen>& buffer) {
    size_t n = 0;
    while (value >= 0x80) {
      buffer[n++] = static_cast<uint8_t>(value & 0x7F);
      value >>= 7;
    }
    buffer[n++] = static_cast<uint8_t>(value | 0x80);
    return n;
  }
  static void serialize_into_vec(uint64_t value, std::vector<uint8_t>& out) {
    std::array<uint8_t, kMaxLen> buffer;
    const size_t n = serialize_into(value, buffer);
    const size_t old_len = out.size();
    out.resize(old_len + n);
    std::memcpy(out.data() + old_len, buffer.data(), n);
  }
  static void serialize(uint64_t value, ByteWriter& writer);
  // Bytes the value takes.
  [[nodiscard]] static size_t serialized_len(uint64_t value);

  // Reads one value from the front of `reader` and drops its bytes. When the input ends
  // before the stop byte, all of it is consumed and IoError InvalidData "Reach end of
  // buffer while reading VInt" is thrown. Groups beyond 64 bits are dropped.
  static uint64_t deserialize(std::span<const uint8_t>& reader) {
    uint64_t result = 0;
    unsigned shift = 0;
    const uint8_t* at = reader.data();
    const uint8_t* const end = at + reader.size();
    while (at != end) {
      const uint8_t byte = *at++;
      if (shift < 64) result |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (byte & 0x80) {
        reader = std::span<const uint8_t>(at, end);
        return result;
      }
      shift += 7;
    }
    reader = std::span<const uint8_t>(end, end);
    throw_truncated();
  }

  // Reads a value of at most five bytes into 32 bits (bits above are dropped) and advances
  // `data` past it. No stop byte among the first five (or fewer remaining) bytes: IoError
  // InvalidData "Corrupted data. Invalid VInt 32", `data` unchanged.
  static uint32_t read_u32(std::span<const uint8_t>& data) {
    const size_t limit = data.size() < 5 ? data.size() : 5;
    uint32_t result = 0;
    for (size_t i = 0; i < limit; ++i) {
      const uint8_t byte = data[i];
      // Unsigned shifts: bits of the fifth byte beyond 32 are dropped.
      result |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
      if (byte & 0x80) {
        data = data.subspan(i + 1);
        return result;
      }
    }
    throw_invalid_u32();
  }

  // Throws IoError InvalidData "Reach end of buffer while reading VInt".
  [[noreturn]] static void throw_truncated();
  // Throws IoError InvalidData "Corrupted data. Invalid VInt 32".
  [[noreturn]] static void throw_invalid_u32();
};

struct VIntU128 {
  static constexpr size_t kMaxLen = 19;

  // One whole-buffer write of the value's bytes; a CountingWriter counts them.
  static void serialize(u128 value, ByteWriter& writer);
  // As VInt::deserialize, for 128 bits.
  static u128 deserialize(std::span<const uint8_t>& reader);
};

}  // namespace kerrix_common
