// The index metadata, stored under (index, Metadata, 0):
//   distance name (UTF-8, no length) | 0x00 | dimensions u32 BE | bitmap length u32 BE |
//   items bitmap (portable, no run containers) | roots: u32 LE each, to the end
// The two header numbers are big-endian while the roots are little-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bosquet/bitmap.h"
#include "bosquet/bytes.h"

namespace bosquet {

inline constexpr std::string_view kCosineDistance = "cosine";

struct IndexMetadata {
  std::uint32_t dimensions = 0;
  Bitmap items;                      // every item id at the last build
  std::vector<std::uint32_t> roots;  // tree-node ids of the roots, oldest tree first
  std::string distance;
};

[[nodiscard]] ByteBuffer encode_metadata(std::uint32_t dimensions, const Bitmap& items,
                                         std::span<const std::uint32_t> roots, std::string_view distance);
// Throws a decoding `Error` for a missing terminator, a distance that is not UTF-8, a
// short header, a bitmap length beyond the value, a bad bitmap or a partial root.
[[nodiscard]] IndexMetadata decode_metadata(Bytes bytes);

}  // namespace bosquet
