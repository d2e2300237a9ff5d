/*
 * Converts index keys to and from their stored bytes: two for the index, one for the mode, four
 * for the item and a closing zero. Numbers are written high byte first, so LMDB's default bytewise
 * order sorts keys by index, then mode, then item. Index 258 starts with bytes 1 and 2.
 */
#include "bosquet/key.h"

#include <fmt/format.h>

#include "bosquet/error.h"

namespace bosquet {

std::string_view mode_name(NodeMode mode) {
  switch (mode) {
    case NodeMode::Metadata: return "Metadata";
    case NodeMode::Updated: return "Updated";
    case NodeMode::Tree: return "Tree";
    case NodeMode::Item: return "Item";
  }
  return "Unknown";
}

KeyBytes encode_key(const IndexKey& key) {
  return {static_cast<std::uint8_t>(key.index >> 8), static_cast<std::uint8_t>(key.index),
          static_cast<std::uint8_t>(key.mode),       static_cast<std::uint8_t>(key.item >> 24),
          static_cast<std::uint8_t>(key.item >> 16), static_cast<std::uint8_t>(key.item >> 8),
          static_cast<std::uint8_t>(key.item),       0};
}

// One upper bound is the whole check, so it holds only while Item has the highest value and the
// modes below it leave no gaps.
NodeMode decode_mode(std::uint8_t byte) {
  if (byte > static_cast<std::uint8_t>(NodeMode::Item)) {
    throw Error::decoding(fmt::format("Could not convert {} as a `NodeMode`.", byte));
  }
  return static_cast<NodeMode>(byte);
}

IndexKey decode_key(Bytes bytes) {
  // The closing zero carries nothing, so seven bytes are enough and further ones are ignored.
  if (bytes.size() < kKeySize - 1) {
    throw Error::decoding(fmt::format("An index key needs 7 bytes but only {} are stored.", bytes.size()));
  }
  return {.index = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]),
          .mode = decode_mode(bytes[2]),
          .item = read_u32_be(bytes.data() + 3)};
}

}  // namespace bosquet
