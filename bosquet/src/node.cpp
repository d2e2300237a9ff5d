/*
 * Turns tree nodes and item vectors into stored values and back. The first byte is a tag that
 * decides how the rest is read: a leaf has its norm and vector, an item set a bitmap, and a split
 * two child ids and a normal. Vectors carry no length, so they run to the end of the value and
 * nothing can be appended after them.
 */
#include "bosquet/node.h"

#include <fmt/format.h>

#include "bosquet/distance.h"
#include "bosquet/error.h"

namespace bosquet {

// Stores the norm beside the vector so that readers need not compute it again. Three components
// take 1 + 4 + 12 = 17 bytes. The components are copied in the machine's own byte order, while the
// norm is written little-endian.
ByteBuffer encode_leaf(std::span<const float> vector) {
  ByteBuffer out;
  out.reserve(1 + sizeof(float) + vector.size_bytes());
  out.push_back(static_cast<std::uint8_t>(NodeTag::Leaf));
  append_f32_le(out, cosine_norm(vector.data(), vector.size()));
  auto* raw = reinterpret_cast<const std::uint8_t*>(vector.data());
  out.insert(out.end(), raw, raw + vector.size_bytes());
  return out;
}

ByteBuffer encode_item_set(const Bitmap& items) {
  ByteBuffer out;
  out.reserve(1 + bitmap_serialized_size(items));
  out.push_back(static_cast<std::uint8_t>(NodeTag::ItemSet));
  append_bitmap(out, items);
  return out;
}

ByteBuffer encode_split(NodeId left, NodeId right, Bytes normal) {
  ByteBuffer out;
  out.reserve(1 + 2 * kNodeIdSize + normal.size());
  out.push_back(static_cast<std::uint8_t>(NodeTag::Split));
  append_node_id(out, left);
  append_node_id(out, right);
  out.insert(out.end(), normal.begin(), normal.end());
  return out;
}

ByteBuffer encode_split(NodeId left, NodeId right, std::span<const float> normal) {
  return encode_split(left, right, Bytes(reinterpret_cast<const std::uint8_t*>(normal.data()), normal.size_bytes()));
}

// Bytes that are damaged throw from decode_node first; the error below is for a valid node of
// another type.
LeafNode decode_leaf(Bytes bytes) {
  Node node = decode_node(bytes);
  if (auto* leaf = std::get_if<LeafNode>(&node)) return *leaf;
  throw Error::decoding("An item key holds a tree node instead of a leaf.");
}

Node decode_node(Bytes bytes) {
  if (bytes.empty()) throw Error::decoding("A node value is empty.");
  Bytes body = bytes.subspan(1);
  switch (bytes[0]) {
    case static_cast<std::uint8_t>(NodeTag::Leaf): {
      // The tag is already cut off, so four bytes are needed here, five in the whole value.
      if (body.size() < sizeof(float)) {
        throw Error::decoding(fmt::format("A leaf node needs at least 5 bytes but has {}.", bytes.size()));
      }
      return LeafNode{read_f32_le(body.data()), UnalignedVector::decode(body.subspan(sizeof(float)))};
    }
    case static_cast<std::uint8_t>(NodeTag::ItemSet): return ItemSetNode{decode_bitmap(body)};
    case static_cast<std::uint8_t>(NodeTag::Split): {
      // Each call checks its own length and hands back the bytes after the id; what is left after
      // the second is the normal.
      auto [left, rest] = node_id_from_bytes(body);
      auto [right, normal] = node_id_from_bytes(rest);
      return SplitNode{left, right, UnalignedVector::decode(normal)};
    }
    default: throw Error::decoding(fmt::format("Unknown node tag {}.", bytes[0]));
  }
}

}  // namespace bosquet
