// A reference from a split node to a child: a tree node (mode Tree) or a single item
// (mode Item). Serialised as 5 bytes: the mode byte, then the id big-endian. Ordered by
// mode, then id (the search queue breaks priority ties by this order).
#pragma once

#include <compare>
#include <cstdint>
#include <utility>

#include "bosquet/bytes.h"
#include "bosquet/key.h"

namespace bosquet {

struct NodeId {
  NodeMode mode = NodeMode::Tree;
  std::uint32_t item = 0;

  static NodeId tree(std::uint32_t id) { return {NodeMode::Tree, id}; }
  static NodeId of_item(std::uint32_t id) { return {NodeMode::Item, id}; }

  friend auto operator<=>(const NodeId&, const NodeId&) = default;
};

inline constexpr std::size_t kNodeIdSize = 5;

void append_node_id(ByteBuffer& out, NodeId id);
// Reads 5 bytes; gives the id and the rest of the input. Throws a decoding `Error` for a
// short input or a mode byte above 3.
[[nodiscard]] std::pair<NodeId, Bytes> node_id_from_bytes(Bytes bytes);

}  // namespace bosquet
