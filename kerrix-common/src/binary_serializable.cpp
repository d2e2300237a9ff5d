/*
 * Decodes bools and length-prefixed strings from a caller's span that shrinks past each value
 * read, so values must be read in the order they were written.
 */
#include "kerrix_common/binary_serializable.h"

namespace kerrix_common {

std::span<const uint8_t> internal::take_front(std::span<const uint8_t>& reader, size_t n) {
  // A short read empties the reader before throwing, so the leftover bytes cannot be parsed as
  // another value.
  if (reader.size() < n) {
    reader = reader.subspan(reader.size());
    throw unexpected_eof();
  }
  const auto front = reader.first(n);
  reader = reader.subspan(n);
  return front;
}

bool BinarySerializable<bool>::deserialize(std::span<const uint8_t>& reader) {
  const uint8_t byte = internal::take_front(reader, 1)[0];
  if (byte > 1) throw IoError(IoErrorKind::InvalidData, "invalid bool value on deserialization, data corrupted");
  return byte == 1;
}

void BinarySerializable<std::string>::serialize(const std::string& value, ByteWriter& writer) {
  VInt::serialize(value.size(), writer);
  writer.write_all(std::string_view(value));
}

std::string BinarySerializable<std::string>::deserialize(std::span<const uint8_t>& reader) {
  const uint64_t len = VInt::deserialize(reader);
  // Compared as 64 bits before the cast to size_t, which could otherwise cut a huge length down to
  // one that fits.
  if (len > reader.size()) {
    reader = reader.subspan(reader.size());
    throw unexpected_eof();
  }
  const auto bytes = internal::take_front(reader, static_cast<size_t>(len));
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace kerrix_common
