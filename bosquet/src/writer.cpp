/*
 * Stores and removes item vectors, marking each change, and turns the accumulated marks into an
 * up-to-date forest when a build runs. A build takes the marks, repairs the stored trees and grows
 * new ones in parallel tasks that read snapshots and write temporary files. The calling thread
 * then copies those files into the transaction one after another, so no task writes to LMDB. The
 * metadata goes in last, once the list of roots is final. Everything happens in the caller's
 * transaction, which the caller must commit.
 */
#include "bosquet/writer.h"

#include <logging/log.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "bosquet/error.h"
#include "bosquet/internal/parallel.h"
#include "bosquet/key.h"
#include "bosquet/metadata.h"
#include "bosquet/node.h"
#include "bosquet/prefix_scan.h"
#include "tree_builder.h"

namespace bosquet {
namespace {

using internal::ConcurrentNodeIds;
using internal::ItemIds;
using internal::LeafSnapshot;
using internal::TempNodeFile;
using internal::TreeBuilder;
using internal::TreeNodeSnapshot;

constexpr std::string_view kLog = "bosquet::writer";

Bytes key_bytes(const KeyBytes& key) {
  return {key.data(), key.size()};
}

struct BuiltTree {
  // For a new tree this is its place in the 64-bit numbering; for a repaired one it is the root id
  // the tree had before the repair.
  std::uint64_t number = 0;
  std::uint32_t root = 0;
  TempNodeFile file;
};

// The state that the tasks of one build share read-only (apart from the atomic allocator).
struct BuildContext {
  std::uint16_t index;
  std::size_t dimensions;
  // The members below are references, so what they name must live until the task group has been
  // waited for.
  const ItemIds& items;
  const LeafSnapshot& leaves;
  const TreeNodeSnapshot& trees;
  ConcurrentNodeIds& ids;
};

// The first error of a parallel phase, held until its running tasks are done.
class FirstError {
 public:
  // Must be called inside a catch block, where std::current_exception() has something to return.
  // Later errors are dropped, but the flag still tells tasks that have not begun their work to
  // stop.
  void record() {
    std::lock_guard lock(lock_);
    if (!error_) error_ = std::current_exception();
    failed_.store(true);
  }
  [[nodiscard]] bool failed() const { return failed_.load(); }
  // Reads the error without the lock, so it belongs after the group's wait(), when no task can
  // still record.
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex lock_;
  std::exception_ptr error_;
  std::atomic<bool> failed_{false};
};

BuiltTree make_tree_in_file(const BuildContext& context, std::uint64_t seed, std::uint64_t number) {
  logging::debug(kLog, "started generating tree {:X}", number);
  // Seeding by tree number ties the random choices to the number and not to the thread that runs
  // the task. The sum may wrap around, which is well defined for unsigned integers.
  Rng rng(seed + number);
  TempNodeFile file;
  // A new tree has no stored nodes to read, hence no snapshot; update_subtree must not be called
  // on this builder.
  TreeBuilder builder(context.index, context.dimensions, context.leaves, nullptr, context.ids, file, rng);
  NodeId root = builder.build_subtree(context.items);
  logging::debug(kLog, "finished generating tree {:X}", number);
  file.finish();
  // The mode of the root is dropped and just its id kept. With at least one dimension and more
  // items than dimensions, as in build, the root is a tree node and not a bare item.
  return {number, root.item, std::move(file)};
}

// Builds new trees in parallel until the allocator's count of ids in use reaches the
// number of items. Each worker takes consecutive tree numbers from the start of its own
// part of the 64-bit range. Trees come back in ascending tree-number order.
std::vector<BuiltTree> grow_trees(const BuildContext& context, std::uint64_t seed) {
  // The limit is that of the arena the caller runs in, so calling build inside a smaller TBB arena
  // lowers the number of workers.
  const auto workers = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  // With 4 workers a part is 0x3FFFFFFFFFFFFFFF numbers long, and worker 1 starts at exactly that
  // number. The parts do not overlap, so no two trees share a number or a seed.
  const std::uint64_t part = std::numeric_limits<std::uint64_t>::max() / workers;
  std::vector<std::vector<BuiltTree>> per_worker(workers);
  FirstError error;

  tbb::task_group group;
  for (std::uint64_t w = 0; w < workers; ++w) {
    group.run([&, w] {
      for (std::uint64_t number = w * part; number < (w + 1) * part; ++number) {
        // Checked between trees, not within one: a tree that has begun is finished, so the count
        // can pass the number of items. If the ids in use already reach it, no tree is grown.
        if (error.failed() || context.ids.used() >= context.items.size()) return;
        try {
          // Each worker appends to its own vector, and the outer vector keeps its size, so no lock
          // is needed.
          per_worker[w].push_back(make_tree_in_file(context, seed, number));
        } catch (...) {
          error.record();
          return;
        }
      }
    });
  }
  // The tasks hold references to locals of this function, so it waits for them even after a
  // failure and rethrows afterwards.
  group.wait();
  error.rethrow();

  std::vector<BuiltTree> trees;
  for (auto& built : per_worker) {
    for (auto& tree : built) trees.push_back(std::move(tree));
  }
  std::sort(trees.begin(), trees.end(), [](const BuiltTree& a, const BuiltTree& b) { return a.number < b.number; });
  return trees;
}

BuiltTree update_nodes_in_file(const BuildContext& context, std::uint64_t seed, std::uint32_t root,
                               const Bitmap& to_insert, const Bitmap& to_remove) {
  logging::debug(kLog, "started updating tree {:X}", root);
  Rng rng(seed + root);
  TempNodeFile file;
  TreeBuilder builder(context.index, context.dimensions, context.leaves, &context.trees, context.ids, file, rng);
  // The root can come back under another id, for example when it was an item set that outgrew one
  // node.
  NodeId repaired = builder.update_subtree(NodeId::tree(root), to_insert, to_remove).first;
  logging::debug(kLog, "finished updating tree {:X}", root);
  file.finish();
  return {root, repaired.item, std::move(file)};
}

// Repairs every tree, one task per root; the repaired trees come back in root order.
std::vector<BuiltTree> repair_trees(const BuildContext& context, std::uint64_t seed,
                                    const std::vector<std::uint32_t>& roots, const Bitmap& to_insert,
                                    const Bitmap& to_remove) {
  // One slot per root, filled by the task of the same index, which keeps the root order without a
  // lock. BuiltTree goes in an optional so that a slot can stay empty until its task is done.
  std::vector<std::optional<BuiltTree>> repaired(roots.size());
  FirstError error;
  tbb::task_group group;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    group.run([&, i] {
      if (error.failed()) return;
      try {
        repaired[i] = update_nodes_in_file(context, seed, roots[i], to_insert, to_remove);
      } catch (...) {
        error.record();
      }
    });
  }
  group.wait();
  error.rethrow();
  std::vector<BuiltTree> trees;
  trees.reserve(roots.size());
  // A slot stays empty only after a failure, and rethrow() has already left the function in that
  // case.
  for (auto& tree : repaired) trees.push_back(std::move(*tree));
  return trees;
}

// Deletes the tree nodes under `node` from LMDB; items stay.
void remove_subtree(lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, NodeId node) {
  const KeyBytes key = encode_key({index, node.mode, node.item});
  auto stored = txn.get(db, key_bytes(key));
  // Items are looked up too, so a tree that refers to an item no longer stored makes the removal
  // throw.
  if (!stored) throw Error::missing_key(index, node.mode, node.item);
  if (node.mode == NodeMode::Item) return;
  Node decoded = decode_node(*stored);
  if (auto* split = std::get_if<SplitNode>(&decoded)) {
    // The child ids are taken before any deletion, because LMDB keeps a value readable only until
    // the next write in its transaction.
    const NodeId left = split->left, right = split->right;
    remove_subtree(txn, db, index, left);
    remove_subtree(txn, db, index, right);
  }
  txn.del(db, key_bytes(key));
}

// Drops the oldest trees when the forest has grown larger than the items warrant; the
// last tree always stays.
void trim_extra_trees(lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, std::vector<std::uint32_t>& roots,
                      std::size_t n, std::uint64_t used) {
  if (roots.empty()) return;
  // With n = 1000, 1200 ids in use and 4 roots, a tree averages 300 nodes, 3 trees are wanted and
  // 1 is dropped. The lower bounds of 1 prevent a division by zero and keep one tree.
  const std::uint64_t nodes_per_tree = std::max<std::uint64_t>(1, used / roots.size());
  const std::size_t wanted = std::max<std::size_t>(1, static_cast<std::size_t>(n / nodes_per_tree));
  if (roots.size() <= wanted) return;
  const std::size_t drop = roots.size() - wanted;
  logging::debug(kLog, "Deleting {} trees", drop);
  // New roots are appended by build, so the oldest trees stand at the front.
  for (std::size_t i = 0; i < drop; ++i) remove_subtree(txn, db, index, NodeId::tree(roots[i]));
  roots.erase(roots.begin(), roots.begin() + static_cast<std::ptrdiff_t>(drop));
}

// The ids of the stored items, letting go of the map pages the walk reads (the build reads
// the vectors from copies of its own).
ItemIds stored_items(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index) {
  internal::ScannedPages scanned(txn);
  ItemIds ids;
  for_each_with_prefix(txn, db, index, NodeMode::Item, [&](const IndexKey& key, Bytes value) {
    ids.push_back(key.item);
    scanned.read(value.size());
  });
  return ids;
}

void delete_keys(lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, NodeMode mode) {
  (void)take_ids_with_prefix(txn, db, index, mode);
}

}  // namespace

// The length is checked before anything is written. The trees do not change here: the mark with an
// empty value tells the next build to place the item again, whether it is new or overwritten.
void Writer::put_item(lmdb::Txn& txn, std::uint32_t item, std::span<const float> vector) const {
  if (vector.size() != dimensions_) throw Error::invalid_vec_dimension(dimensions_, vector.size());
  txn.put(database_, key_bytes(encode_key({index_, NodeMode::Item, item})), encode_leaf(vector));
  txn.put(database_, key_bytes(encode_key({index_, NodeMode::Updated, item})), {});
}

bool Writer::remove_item(lmdb::Txn& txn, std::uint32_t item) const {
  // An item that was not stored leaves no mark. For one that was, the trees go on naming it until
  // the next build.
  if (!txn.del(database_, key_bytes(encode_key({index_, NodeMode::Item, item})))) return false;
  txn.put(database_, key_bytes(encode_key({index_, NodeMode::Updated, item})), {});
  return true;
}

void Writer::build(lmdb::Txn& txn, Rng& rng) const {
  // The metadata holds the dimensions in 32 bits; checking first makes the cast at the end
  // lossless and fails before any write.
  if (dimensions_ > std::numeric_limits<std::uint32_t>::max()) {
    throw Error::io("Internal error: the dimensions do not fit in the index metadata");
  }
  logging::debug(kLog, "started preprocessing the items...");
  const ItemIds items = stored_items(txn, database_, index_);
  const std::size_t n = items.size();
  const KeyBytes metadata_key = encode_key({index_, NodeMode::Metadata, 0});
  std::vector<std::uint32_t> roots;

  if (n <= dimensions_) {
    logging::debug(kLog, "We can fit every elements in a single descendant node, we can skip all the build process");
    // The old trees go first, since deleting afterwards would also take the node written under id
    // 0.
    delete_keys(txn, database_, index_, NodeMode::Tree);
    if (n > 0) {
      txn.put(database_, key_bytes(encode_key({index_, NodeMode::Tree, 0})), encode_item_set(bitmap_of(items)));
      roots = {0};
    }
    logging::debug(kLog, "reset the updated items...");
    delete_keys(txn, database_, index_, NodeMode::Updated);
  } else {
    logging::debug(kLog, "reset and retrieve the updated items...");
    const Bitmap updated = bitmap_of(take_ids_with_prefix(txn, database_, index_, NodeMode::Updated));
    // A changed item is in both sets: it leaves its old place and goes down the splits with its
    // new vector. A removed item is in `to_remove` alone.
    const Bitmap to_insert = bitmap_of(items) & updated;
    const Bitmap& to_remove = updated;
    const auto stored_metadata = txn.get(database_, key_bytes(metadata_key));
    if (stored_metadata) roots = decode_metadata(*stored_metadata).roots;

    logging::debug(kLog, "Getting a reference to your {} items...", n);
    const ItemIds in_use = ids_with_prefix(txn, database_, index_, NodeMode::Tree);
    // The allocator is given the ids already stored, and its count decides both when growth stops
    // and how many trees are trimmed.
    ConcurrentNodeIds ids(in_use);
    std::vector<BuiltTree> files;
    std::size_t repaired_count = 0;
    {
      // The snapshots go before the nodes come into the transaction.
      const LeafSnapshot leaves(txn, database_, index_, items);
      const TreeNodeSnapshot trees(txn, database_, index_, in_use.size());
      const BuildContext context{index_, dimensions_, items, leaves, trees, ids};

      if (stored_metadata) {
        logging::debug(kLog, "started inserting new items {} in {} trees...", n, roots.size());
        // Drawn even when no repair follows, so the seed for growth does not depend on whether
        // items changed.
        const std::uint64_t seed = rng.next_u64();
        // With nothing changed every repair would write nothing and keep its root.
        if (!to_remove.isEmpty()) files = repair_trees(context, seed, roots, to_insert, to_remove);
        // The files are in root order, so index i is the same tree in both. Without a repair the
        // list is empty and the roots stay.
        for (std::size_t i = 0; i < files.size(); ++i) roots[i] = files[i].root;
      }

      logging::debug(kLog, "started building trees for {} items...", n);
      logging::debug(kLog, "running {} parallel tree building...", "an unknown number of");
      const std::uint64_t seed = rng.next_u64();
      std::vector<BuiltTree> grown = grow_trees(context, seed);

      logging::debug(kLog, "started updating the tree nodes of {} trees...", grown.size());
      // Files before this index are repaired trees whose roots are already in `roots`; those from
      // it on are new.
      repaired_count = files.size();
      for (BuiltTree& tree : grown) files.push_back(std::move(tree));
    }
    for (std::size_t p = 0; p < files.size(); ++p) {
      // Closed once copied: the file's pages do not wait for the other trees'.
      const TempNodeFile file = std::move(files[p].file);
      // The list must be in ascending order for the binary search below.
      const std::vector<std::uint32_t> removed = file.removed();
      logging::debug(kLog, "started deleting the {} tree nodes of the {}nth trees...", removed.size(), p);
      // The result of del is ignored, because an id can be one that the repair itself allocated
      // and then dropped, which was not in the database.
      for (std::uint32_t id : removed) txn.del(database_, key_bytes(encode_key({index_, NodeMode::Tree, id})));
      logging::debug(kLog, "started inserting the {} tree nodes of the {}nth trees...", file.size(), p);
      for (std::size_t i = 0; i < file.size(); ++i) {
        // A node the repair wrote and later dropped again (a side of a collapsed split) is not copied.
        if (std::binary_search(removed.begin(), removed.end(), file.id(i))) continue;
        txn.put(database_, key_bytes(encode_key({index_, NodeMode::Tree, file.id(i)})), file.node(i));
      }
    }
    // New trees appear only if the ids in use were fewer than the items, so a build that grew
    // trees has no need to trim.
    if (files.size() > repaired_count) {
      for (std::size_t p = repaired_count; p < files.size(); ++p) roots.push_back(files[p].root);
    } else {
      logging::debug(kLog, "Deleting the extraneous trees if there is some...");
      trim_extra_trees(txn, database_, index_, roots, n, ids.used());
    }
  }

  logging::debug(kLog, "write the metadata...");
  // Written after growth or trimming, so the roots listed are those in the database, oldest first.
  txn.put(database_, key_bytes(metadata_key),
          encode_metadata(static_cast<std::uint32_t>(dimensions_), bitmap_of(items), roots, kCosineDistance));
}

}  // namespace bosquet
