// The three node values. Byte 0 is a tag:
//   0x00 LeafNode     norm f32 LE, then the vector (4·d bytes)        (only under Item keys)
//   0x01 ItemSetNode  a Roaring bitmap to the end of the value        (only under Tree keys)
//   0x02 SplitNode    left NodeId (5), right NodeId (5), normal (4·d) (only under Tree keys)
// Decoding borrows vectors and normals from the input bytes.
//
//   ByteBuffer leaf = encode_leaf(std::vector<float>{3, 4});  // norm 5
//   Node node = decode_node(leaf);  // std::get<LeafNode>(node).norm == 5
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "bosquet/bitmap.h"
#include "bosquet/bytes.h"
#include "bosquet/node_id.h"
#include "bosquet/unaligned_vector.h"

namespace bosquet {

struct LeafNode {
  float norm = 0;  // Euclidean length of `vector`, computed when the item was stored
  UnalignedVector vector;
};

struct ItemSetNode {
  Bitmap items;
};

// Items with a positive dot product with `normal` went right, negative ones left.
// `normal` is unit length, or all zeros for a random split.
struct SplitNode {
  NodeId left;
  NodeId right;
  UnalignedVector normal;
};

using Node = std::variant<LeafNode, ItemSetNode, SplitNode>;

enum class NodeTag : std::uint8_t { Leaf = 0, ItemSet = 1, Split = 2 };

// A leaf holding `vector` and its norm.
[[nodiscard]] ByteBuffer encode_leaf(std::span<const float> vector);
[[nodiscard]] ByteBuffer encode_item_set(const Bitmap& items);
[[nodiscard]] ByteBuffer encode_split(NodeId left, NodeId right, std::span<const float> normal);
// Same as above with the normal given as stored bytes.
[[nodiscard]] ByteBuffer encode_split(NodeId left, NodeId right, Bytes normal);

// Throws a decoding `Error` for an empty value, an unknown tag, a short leaf or split, a
// vector or normal that is not a whole number of f32, or a bitmap the format rejects.
[[nodiscard]] Node decode_node(Bytes bytes);
// Decodes a value that must be a leaf (the value of an Item key).
[[nodiscard]] LeafNode decode_leaf(Bytes bytes);

}  // namespace bosquet
