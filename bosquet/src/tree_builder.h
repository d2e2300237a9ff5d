// Construction of one random-projection tree by a build task: recursive splits by the
// hyperplane that two-means clustering finds, item sets once a set fits one node. Every
// node goes to the task's temporary file; ids come from the shared allocator; random
// choices from the task's own generator.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bosquet/bitmap.h"
#include "bosquet/internal/parallel.h"
#include "bosquet/node.h"
#include "bosquet/node_id.h"
#include "bosquet/rng.h"

namespace bosquet::internal {

using ItemIds = std::vector<std::uint32_t>;  // ascending

class TreeBuilder {
 public:
  // `trees` (the stored tree nodes) is needed only by `update_subtree`.
  TreeBuilder(std::uint16_t index, std::size_t dimensions, const LeafSnapshot& leaves, const TreeNodeSnapshot* trees,
              ConcurrentNodeIds& ids, TempNodeFile& file, Rng& rng)
      : index_(index), dimensions_(dimensions), leaves_(leaves), trees_(trees), ids_(ids), file_(file), rng_(rng) {}

  // The subtree holding `items`: the item itself for one item, an item set for at most
  // `dimensions` items, a split otherwise. Nodes are written children first.
  NodeId build_subtree(const ItemIds& items);
  // The unit normal between the two means of `items` (at least 2), or zeros when the two
  // means coincide.
  std::vector<float> split_with_two_means(const ItemIds& items);
  // Sides drawn at random, item by item: left when the draw's top bit is 1.
  std::pair<ItemIds, ItemIds> random_split(const ItemIds& items);
  // Side by the margin m = normal · v: right for m > 0, left for m < 0, at random otherwise.
  // `normal` points at `length` f32, aligned or not.
  [[nodiscard]] bool goes_right(const void* normal, std::size_t length, std::uint32_t item);

  // Repairs the stored subtree under `node`: takes the items of `remove` out of it and puts
  // those of `insert` in along its splits, writing only the nodes that change (in place
  // where possible; ids no longer used go to the file's removed set). Gives the subtree's
  // new node and the items it holds.
  std::pair<NodeId, Bitmap> update_subtree(NodeId node, const Bitmap& insert, const Bitmap& remove);
  // Writes an item set under a fresh id.
  NodeId write_item_set(const ItemIds& items);

  [[nodiscard]] std::size_t leaf_capacity() const { return dimensions_; }
  [[nodiscard]] const LeafNode& leaf(std::uint32_t item) const;
  [[nodiscard]] ConcurrentNodeIds& ids() { return ids_; }
  [[nodiscard]] TempNodeFile& file() { return file_; }

 private:
  bool random_side_is_right() { return (rng_.next_u32() >> 31) == 0; }

  std::uint16_t index_;
  std::size_t dimensions_;
  std::pair<NodeId, Bitmap> update_item(std::uint32_t item, const Bitmap& insert, const Bitmap& remove);
  std::pair<NodeId, Bitmap> update_item_set(std::uint32_t id, const Bitmap& stored, const Bitmap& insert,
                                            const Bitmap& remove);
  std::pair<NodeId, Bitmap> update_split(std::uint32_t id, const SplitNode& split, const Bitmap& insert,
                                         const Bitmap& remove);
  void write_item_set_at(std::uint32_t id, const Bitmap& items);

  const LeafSnapshot& leaves_;
  const TreeNodeSnapshot* trees_;
  ConcurrentNodeIds& ids_;
  TempNodeFile& file_;
  Rng& rng_;
};

}  // namespace bosquet::internal
