// Fixed binary forms of plain values, little-endian: u8 one byte, u32 4 bytes, u64, i64
// and f64 8 bytes, bool one byte 0 or 1, VInt its variable form, a text a VInt length
// then its bytes, a vector a VInt count then its elements.
//
//   serialize(uint32_t{7}, writer);
//   auto n = deserialize<uint32_t>(reader);   // reader: std::span<const uint8_t>&
//
// Reading takes bytes from the front of the reader. Too few bytes: the reader is emptied
// and IoError UnexpectedEof "failed to fill whole buffer" is thrown; a bool byte other
// than 0 or 1 is IoError InvalidData "invalid bool value on deserialization, data
// corrupted".
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "kerrix_common/byte_writer.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"

namespace kerrix_common {

template <typename T>
struct BinarySerializable;

template <typename T>
void serialize(const T& value, ByteWriter& writer) {
  BinarySerializable<T>::serialize(value, writer);
}

template <typename T>
[[nodiscard]] T deserialize(std::span<const uint8_t>& reader) {
  return BinarySerializable<T>::deserialize(reader);
}

namespace internal {
// The first n bytes of the reader, dropped from it; too few empties it and throws.
std::span<const uint8_t> take_front(std::span<const uint8_t>& reader, size_t n);
}  // namespace internal

template <typename T>
requires(std::is_unsigned_v<T>) struct BinarySerializable<T> {
  static void serialize(T value, ByteWriter& writer) {
    uint8_t bytes[sizeof(T)];
    store_le<T>(bytes, value);
    writer.write_all(std::span<const uint8_t>(bytes, sizeof(T)));
  }
  static T deserialize(std::span<const uint8_t>& reader) {
    return load_le<T>(internal::take_front(reader, sizeof(T)).data());
  }
};

template <>
struct BinarySerializable<bool> {
  static void serialize(bool value, ByteWriter& writer) { writer.write_byte(value ? 1 : 0); }
  static bool deserialize(std::span<const uint8_t>& reader);
};

template <>
struct BinarySerializable<int64_t> {
  static void serialize(int64_t value, ByteWriter& writer) {
    BinarySerializable<uint64_t>::serialize(static_cast<uint64_t>(value), writer);
  }
  static int64_t deserialize(std::span<const uint8_t>& reader) {
    return static_cast<int64_t>(BinarySerializable<uint64_t>::deserialize(reader));
  }
};

template <>
struct BinarySerializable<double> {
  static void serialize(double value, ByteWriter& writer) {
    BinarySerializable<uint64_t>::serialize(std::bit_cast<uint64_t>(value), writer);
  }
  static double deserialize(std::span<const uint8_t>& reader) {
    return std::bit_cast<double>(BinarySerializable<uint64_t>::deserialize(reader));
  }
};

template <>
struct BinarySerializable<VInt> {
  static void serialize(VInt value, ByteWriter& writer) { VInt::serialize(value.value, writer); }
  static VInt deserialize(std::span<const uint8_t>& reader) { return VInt{VInt::deserialize(reader)}; }
};

template <>
struct BinarySerializable<std::string> {
  static void serialize(const std::string& value, ByteWriter& writer);
  static std::string deserialize(std::span<const uint8_t>& reader);
};

template <typename T>
struct BinarySerializable<std::vector<T>> {
  static void serialize(const std::vector<T>& values, ByteWriter& writer) {
    VInt::serialize(values.size(), writer);
    for (const T& value : values) BinarySerializable<T>::serialize(value, writer);
  }
  static std::vector<T> deserialize(std::span<const uint8_t>& reader) {
    const uint64_t count = VInt::deserialize(reader);
    std::vector<T> values;
    // A corrupt count must not reserve more than the input could hold.
    values.reserve(count < reader.size() ? count : reader.size());
    for (uint64_t i = 0; i < count; ++i) values.push_back(BinarySerializable<T>::deserialize(reader));
    return values;
  }
};

}  // namespace kerrix_common
