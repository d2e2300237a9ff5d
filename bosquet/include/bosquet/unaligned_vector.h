// Vectors of f32 as stored: 4 bytes per component, little-endian, with no alignment
// assumed, so they can be read straight out of LMDB's memory map.
//
//   ByteBuffer bytes = vector_to_bytes({3.0f, 4.0f});
//   UnalignedVector v = UnalignedVector::decode(bytes);  // v.size() == 2, v[1] == 4.0f
#pragma once

#include <bit>
#include <cstddef>
#include <span>
#include <vector>

#include "bosquet/bytes.h"

namespace bosquet {

static_assert(std::endian::native == std::endian::little, "stored vectors are read in place as little-endian f32");

class UnalignedVector {
 public:
  UnalignedVector() = default;
  // Borrows `bytes`. Throws a decoding `Error` when the length is not a multiple of 4:
  // "Slice of bytes contains {rem} too many bytes to be decoded with the f32 codec."
  static UnalignedVector decode(Bytes bytes);

  [[nodiscard]] std::size_t size() const { return bytes_.size() / sizeof(float); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] Bytes bytes() const { return bytes_; }
  [[nodiscard]] float operator[](std::size_t i) const { return read_f32_le(bytes_.data() + i * sizeof(float)); }
  [[nodiscard]] std::vector<float> to_vec() const;

 private:
  explicit UnalignedVector(Bytes bytes) : bytes_(bytes) {}
  Bytes bytes_;
};

// The stored bytes of `vector`.
[[nodiscard]] ByteBuffer vector_to_bytes(std::span<const float> vector);

}  // namespace bosquet
