/*
 * Reads a built index back through one LMDB transaction, to judge its trees or to print the shape
 * of one. The check starts at the metadata record, descends from each root listed there and
 * compares the items it meets with the stored leaves. Visit counts of tree nodes run on across the
 * roots, while item counts start afresh for each root. Faults are gathered as text and the walk
 * goes on, so one call can report several.
 */
#include "invariants.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "bosquet/error.h"
#include "bosquet/key.h"
#include "bosquet/metadata.h"
#include "bosquet/node.h"
#include "bosquet/prefix_scan.h"

namespace bosquet::testing {
namespace {

// The result points into `key`. A temporary from `encode_key` lives until the end of the full
// expression, so it outlasts the `get` around it.
Bytes key_bytes(const KeyBytes& key) {
  return {key.data(), key.size()};
}

struct Walk {
  const lmdb::Txn& txn;
  lmdb::Dbi db;
  std::uint16_t index;
  std::size_t dimensions;
  // Shared by all roots, so a node used by two trees ends at 2 and is reported.
  std::map<std::uint32_t, int> tree_visits;
  std::vector<std::string> faults;

  // Adds the items below `node` to `items`, counting repeats as faults.
  void collect(NodeId node, std::map<std::uint32_t, int>& items) {
    auto stored = txn.get(db, key_bytes(encode_key({index, node.mode, node.item})));
    if (!stored) {
      faults.push_back(fmt::format("{}({}) is referenced but not stored", mode_name(node.mode), node.item));
      return;
    }
    if (node.mode == NodeMode::Item) {
      ++items[node.item];
      return;
    }
    ++tree_visits[node.item];
    Node decoded = decode_node(*stored);
    if (auto* set = std::get_if<ItemSetNode>(&decoded)) {
      if (set->items.cardinality() > dimensions) {
        faults.push_back(fmt::format("item set Tree({}) holds {} items", node.item, set->items.cardinality()));
      }
      // These ids are not looked up here; one without a stored leaf shows when the whole tree is
      // compared with the stored items.
      for (std::uint32_t item : set->items) ++items[item];
    } else if (auto* split = std::get_if<SplitNode>(&decoded)) {
      collect(split->left, items);
      collect(split->right, items);
    } else {
      faults.push_back(fmt::format("Tree({}) holds a leaf", node.item));
    }
  }
};

}  // namespace

std::vector<std::string> check_invariants(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index) {
  auto stored = txn.get(db, key_bytes(encode_key({index, NodeMode::Metadata, 0})));
  if (!stored) return {"no metadata"};
  IndexMetadata metadata = decode_metadata(*stored);
  Walk walk{txn, db, index, metadata.dimensions, {}, {}};

  const std::vector<std::uint32_t> stored_items = ids_with_prefix(txn, db, index, NodeMode::Item);
  if (bitmap_ids(metadata.items) != stored_items) walk.faults.push_back("metadata items differ from stored items");
  if (first_with_prefix(txn, db, index, NodeMode::Updated)) walk.faults.push_back("change marks left");
  if (!stored_items.empty() && metadata.roots.empty()) walk.faults.push_back("items but no tree");

  for (std::uint32_t root : metadata.roots) {
    std::map<std::uint32_t, int> items;
    walk.collect(NodeId::tree(root), items);
    std::vector<std::uint32_t> held;
    // With items 1, 2 and 3 stored, a split of item 1 and the set {1,2} counts item 1 twice and
    // item 2 once, which gives "holds item 1 2 times" and then "holds 2 items of 3".
    for (auto [item, times] : items) {
      held.push_back(item);
      if (times != 1) walk.faults.push_back(fmt::format("tree {} holds item {} {} times", root, item, times));
    }
    // The map yields ascending ids without repeats; equal sizes with different ids also count as a
    // fault.
    if (held != stored_items) {
      walk.faults.push_back(fmt::format("tree {} holds {} items of {}", root, held.size(), stored_items.size()));
    }
  }
  for (std::uint32_t id : ids_with_prefix(txn, db, index, NodeMode::Tree)) {
    auto visits = walk.tree_visits.find(id);
    if (visits == walk.tree_visits.end()) {
      walk.faults.push_back(fmt::format("Tree({}) is not reachable from the roots", id));
    } else if (visits->second != 1) {
      walk.faults.push_back(fmt::format("Tree({}) is reached {} times", id, visits->second));
    }
  }
  return walk.faults;
}

std::string tree_shape(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, std::uint32_t root) {
  // A lambda cannot name itself, so it is handed itself as `self` to recurse.
  auto describe = [&](auto&& self, NodeId node) -> std::string {
    // Answered from the reference alone, so a missing leaf goes unnoticed here.
    if (node.mode == NodeMode::Item) return fmt::format("#{}", node.item);
    auto stored = txn.get(db, key_bytes(encode_key({index, node.mode, node.item})));
    if (!stored) throw Error::missing_key(index, node.mode, node.item);
    Node decoded = decode_node(*stored);
    if (auto* set = std::get_if<ItemSetNode>(&decoded)) {
      return fmt::format("{{{}}}", fmt::join(bitmap_ids(set->items), ","));
    }
    const auto& split = std::get<SplitNode>(decoded);
    return "(" + self(self, split.left) + " " + self(self, split.right) + ")";
  };
  return describe(describe, NodeId::tree(root));
}

}  // namespace bosquet::testing
