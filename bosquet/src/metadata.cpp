/*
 * Encodes and decodes the record that describes an index. It holds the distance name closed by a
 * zero byte, the dimensions and the bitmap's size as big-endian 32-bit numbers, the bitmap, and
 * then the tree roots as little-endian 32-bit numbers. The roots have no count: they fill the rest
 * of the record. Decoding checks each length before it cuts the bytes and throws on a mismatch.
 */
#include "bosquet/metadata.h"

#include <fmt/format.h>

#include <algorithm>

#include "bosquet/error.h"

namespace bosquet {
namespace {

bool is_utf8(Bytes text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint8_t lead = text[i];
    std::size_t extra;
    std::uint32_t min;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      // Here extra is the number of bytes that follow the lead byte, and min the smallest code
      // point that needs this length.
      extra = 1, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three extra
    // bytes. E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
    std::uint32_t cp = lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    // Refuses overlong forms, values beyond Unicode and surrogates. C0 80 decodes to 0, which is
    // below 0x80 and so fails.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

// The distance name must not contain a zero byte, since decoding ends the name at the first one.
ByteBuffer encode_metadata(std::uint32_t dimensions, const Bitmap& items, std::span<const std::uint32_t> roots,
                           std::string_view distance) {
  std::size_t bitmap_size = bitmap_serialized_size(items);
  ByteBuffer out;
  out.reserve(distance.size() + 1 + 8 + bitmap_size + roots.size() * 4);
  out.insert(out.end(), distance.begin(), distance.end());
  out.push_back(0);
  append_u32_be(out, dimensions);
  append_u32_be(out, static_cast<std::uint32_t>(bitmap_size));
  append_bitmap(out, items);
  for (std::uint32_t root : roots) append_u32_le(out, root);
  return out;
}

IndexMetadata decode_metadata(Bytes bytes) {
  auto terminator = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  if (terminator == bytes.end()) throw Error::decoding("The index metadata lacks the end of its distance name.");
  Bytes name = bytes.first(static_cast<std::size_t>(terminator - bytes.begin()));
  if (!is_utf8(name)) throw Error::decoding("The distance name of the index metadata is not UTF-8.");
  Bytes rest = bytes.subspan(name.size() + 1);
  if (rest.size() < 8) throw Error::decoding("The index metadata is cut short in its header.");
  IndexMetadata metadata;
  metadata.distance.assign(name.begin(), name.end());
  metadata.dimensions = read_u32_be(rest.data());
  std::uint32_t bitmap_size = read_u32_be(rest.data() + 4);
  rest = rest.subspan(8);
  // The size comes from the stored bytes, and taking more than the span holds would be undefined
  // behaviour.
  if (bitmap_size > rest.size()) {
    throw Error::decoding(
        fmt::format("The index metadata announces a bitmap of {} bytes but only {} follow.", bitmap_size, rest.size()));
  }
  metadata.items = decode_bitmap(rest.first(bitmap_size));
  rest = rest.subspan(bitmap_size);
  // Ten bytes left over would be two roots and a surplus of 2, so the record is refused rather
  // than cut.
  if (std::size_t surplus = rest.size() % 4; surplus != 0) {
    throw Error::decoding(
        fmt::format("Slice of bytes contains {} too many bytes to be decoded with the {} codec.", surplus, "u32"));
  }
  metadata.roots.reserve(rest.size() / 4);
  for (std::size_t i = 0; i < rest.size(); i += 4) metadata.roots.push_back(read_u32_le(rest.data() + i));
  return metadata;
}

}  // namespace bosquet
