// The repair of stored trees by a build: changed items leave the places they held and the
// current ones go down the splits, rewriting only the nodes whose content changes.
#include "bosquet/error.h"
#include "tree_builder.h"

namespace bosquet::internal {
namespace {

// Negative zeros count as zero here, while a NaN component makes the normal count as nonzero.
bool is_zero(const UnalignedVector& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != 0.0f) return false;
  }
  return true;
}

// Removal comes before insertion, so an item in both sets ends up present. Stored {1, 2, 3} with
// remove {2, 3} and insert {2} gives {1, 2}.
Bitmap changed_set(const Bitmap& stored, const Bitmap& insert, const Bitmap& remove) {
  return (stored - remove) | insert;
}

}  // namespace

void TreeBuilder::write_item_set_at(std::uint32_t id, const Bitmap& items) {
  file_.put(id, encode_item_set(items));
}

// An item child carries its id in the NodeId and needs no lookup. Tree nodes are read from the
// snapshot, so nodes written to the file during the repair are not seen here, and a builder made
// without a snapshot throws missing_key.
std::pair<NodeId, Bitmap> TreeBuilder::update_subtree(NodeId node, const Bitmap& insert, const Bitmap& remove) {
  if (node.mode == NodeMode::Item) return update_item(node.item, insert, remove);
  std::optional<Bytes> stored = trees_ ? trees_->get(node.item) : std::nullopt;
  if (!stored) throw Error::missing_key(index_, NodeMode::Tree, node.item);
  Node decoded = decode_node(*stored);
  if (auto* set = std::get_if<ItemSetNode>(&decoded)) return update_item_set(node.item, set->items, insert, remove);
  if (auto* split = std::get_if<SplitNode>(&decoded)) return update_split(node.item, *split, insert, remove);
  throw Error::decoding("A tree key holds an item leaf.");
}

std::pair<NodeId, Bitmap> TreeBuilder::update_item(std::uint32_t item, const Bitmap& insert, const Bitmap& remove) {
  Bitmap single;
  single.add(item);
  Bitmap items = changed_set(single, insert, remove);
  // Braced initialisers are evaluated left to right, so `items` is read before it is moved; the
  // returns below rely on this too.
  if (items.cardinality() == 1) return {NodeId::of_item(items.minimum()), std::move(items)};
  if (items.cardinality() > leaf_capacity()) return {build_subtree(bitmap_ids(items)), std::move(items)};
  // Reached with two or more items that fit one node, or with none, in which case an empty set
  // takes the item's place.
  std::uint32_t id = ids_.next();
  write_item_set_at(id, items);
  return {NodeId::tree(id), std::move(items)};
}

// An unchanged set is not written. A set that outgrows one node gives up its id for a new subtree,
// and one reduced to a single item becomes a bare item reference, so the parent must take over the
// returned NodeId.
std::pair<NodeId, Bitmap> TreeBuilder::update_item_set(std::uint32_t id, const Bitmap& stored, const Bitmap& insert,
                                                       const Bitmap& remove) {
  Bitmap items = changed_set(stored, insert, remove);
  if (items == stored) return {NodeId::tree(id), std::move(items)};
  if (items.cardinality() > leaf_capacity()) {
    file_.remove(id);
    return {build_subtree(bitmap_ids(items)), std::move(items)};
  }
  if (items.cardinality() == 1) {
    file_.remove(id);
    return {NodeId::of_item(items.minimum()), std::move(items)};
  }
  write_item_set_at(id, items);  // an emptied set stays as an empty item set under its id
  return {NodeId::tree(id), std::move(items)};
}

// `remove` goes whole to both sides, because an item's current vector does not tell where its old
// one was placed. `insert` is divided between them, so a changed item can cross from one side to
// the other.
std::pair<NodeId, Bitmap> TreeBuilder::update_split(std::uint32_t id, const SplitNode& split, const Bitmap& insert,
                                                    const Bitmap& remove) {
  Bitmap insert_left, insert_right;
  if (is_zero(split.normal)) {
    auto [left, right] = random_split(bitmap_ids(insert));
    insert_left = bitmap_of(left);
    insert_right = bitmap_of(right);
  } else {
    for (std::uint32_t item : insert) {
      (goes_right(split.normal.data(), split.normal.size(), item) ? insert_right : insert_left).add(item);
    }
  }
  auto [left, left_items] = update_subtree(split.left, insert_left, remove);
  auto [right, right_items] = update_subtree(split.right, insert_right, remove);
  Bitmap items = left_items | right_items;
  if (items.cardinality() > leaf_capacity()) {
    // A child rewritten under its own id leaves this split correct, so the split is written again
    // only when a child's NodeId differs.
    if (left != split.left || right != split.right) file_.put(id, encode_split(left, right, split.normal.bytes()));
    return {NodeId::tree(id), std::move(items)};
  }
  // Both sides fit one node now: they become one item set under this node's id.
  if (left.mode == NodeMode::Tree) file_.remove(left.item);
  // Removing the direct children is enough: a child split left with this few items has already
  // collapsed into one node in its own update.
  if (right.mode == NodeMode::Tree) file_.remove(right.item);
  write_item_set_at(id, items);
  return {NodeId::tree(id), std::move(items)};
}

}  // namespace bosquet::internal
