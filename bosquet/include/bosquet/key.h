// Keys of the index's LMDB database. Every key is 8 bytes: the index number (u16
// big-endian), the node mode (one byte), the item or tree-node id (u32 big-endian) and a
// zero padding byte, so LMDB's bytewise order sorts by index, then mode, then id. The
// whole stored layout is described in docs/bosquet_format.md.
//
//   auto bytes = encode_key({.index = 0, .mode = NodeMode::Item, .item = 258});
//   // 00 00 03 00 00 01 02 00
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "bosquet/bytes.h"

namespace bosquet {

// What a key holds.
enum class NodeMode : std::uint8_t {
  Metadata = 0,  // the index's metadata, item always 0
  Updated = 1,   // empty value: the item changed since the last build
  Tree = 2,      // a tree node (item set or split) under its tree-node id
  Item = 3,      // an item's leaf (norm and vector) under the caller's item id
};

// The mode's name as messages show it ("Metadata", "Updated", "Tree", "Item").
[[nodiscard]] std::string_view mode_name(NodeMode mode);

struct IndexKey {
  std::uint16_t index = 0;
  NodeMode mode = NodeMode::Metadata;
  std::uint32_t item = 0;

  friend bool operator==(const IndexKey&, const IndexKey&) = default;
};

inline constexpr std::size_t kKeySize = 8;
inline constexpr std::size_t kKeyPrefixSize = 3;  // index and mode

using KeyBytes = std::array<std::uint8_t, kKeySize>;

[[nodiscard]] KeyBytes encode_key(const IndexKey& key);
// Reads the first 7 bytes. Throws a decoding `Error` for fewer bytes or a mode above 3.
[[nodiscard]] IndexKey decode_key(Bytes bytes);
// Decodes a mode byte; throws a decoding `Error` ("Could not convert {byte} as a `NodeMode`.").
[[nodiscard]] NodeMode decode_mode(std::uint8_t byte);

}  // namespace bosquet
