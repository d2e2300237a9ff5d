/*
 * Converts between raw bytes and f32 vectors, copying with memcpy so that the bytes need no float
 * alignment.
 */
#include "bosquet/unaligned_vector.h"

#include <fmt/format.h>

#include <cstring>

#include "bosquet/error.h"

namespace bosquet {

// Ten bytes leave a remainder of 2 and are rejected, while an empty slice passes the check.
UnalignedVector UnalignedVector::decode(Bytes bytes) {
  if (std::size_t rem = bytes.size() % sizeof(float); rem != 0) {
    throw Error::decoding(
        fmt::format("Slice of bytes contains {} too many bytes to be decoded with the {} codec.", rem, "f32"));
  }
  return UnalignedVector(bytes);
}

std::vector<float> UnalignedVector::to_vec() const {
  std::vector<float> out(size());
  std::memcpy(out.data(), bytes_.data(), bytes_.size());
  return out;
}

ByteBuffer vector_to_bytes(std::span<const float> vector) {
  ByteBuffer out(vector.size_bytes());
  std::memcpy(out.data(), vector.data(), vector.size_bytes());
  return out;
}

}  // namespace bosquet
