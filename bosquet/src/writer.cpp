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

constexpr std::string_view kLog = "bosquet::writer";

Bytes key_bytes(const KeyBytes& key) {
  return {key.data(), key.size()};
}

struct BuiltTree {
  std::uint64_t number = 0;
  std::uint32_t root = 0;
  TempNodeFile file;
};

// The state that the tasks of one build share read-only (apart from the atomic allocator).
struct BuildContext {
  std::uint16_t index;
  std::size_t dimensions;
  const ItemIds& items;
  const LeafSnapshot& leaves;
  ConcurrentNodeIds& ids;
};

BuiltTree make_tree_in_file(const BuildContext& context, std::uint64_t seed, std::uint64_t number) {
  logging::debug(kLog, "started generating tree {:X}", number);
  Rng rng(seed + number);
  TempNodeFile file;
  TreeBuilder builder(context.index, context.dimensions, context.leaves, context.ids, file, rng);
  NodeId root = builder.build_subtree(context.items);
  logging::debug(kLog, "finished generating tree {:X}", number);
  file.finish();
  return {number, root.item, std::move(file)};
}

// Builds new trees in parallel until the allocator's count of ids in use reaches the
// number of items. Each worker takes consecutive tree numbers from the start of its own
// part of the 64-bit range. Trees come back in ascending tree-number order.
std::vector<BuiltTree> grow_trees(const BuildContext& context, std::uint64_t seed) {
  const auto workers = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::uint64_t part = std::numeric_limits<std::uint64_t>::max() / workers;
  std::vector<std::vector<BuiltTree>> per_worker(workers);
  std::atomic<bool> failed{false};
  std::mutex error_lock;
  std::exception_ptr first_error;

  tbb::task_group group;
  for (std::uint64_t w = 0; w < workers; ++w) {
    group.run([&, w] {
      for (std::uint64_t number = w * part; number < (w + 1) * part; ++number) {
        if (failed.load() || context.ids.used() >= context.items.size()) return;
        try {
          per_worker[w].push_back(make_tree_in_file(context, seed, number));
        } catch (...) {
          std::lock_guard lock(error_lock);
          if (!first_error) first_error = std::current_exception();
          failed.store(true);
          return;
        }
      }
    });
  }
  group.wait();
  if (first_error) std::rethrow_exception(first_error);

  std::vector<BuiltTree> trees;
  for (auto& built : per_worker) {
    for (auto& tree : built) trees.push_back(std::move(tree));
  }
  std::sort(trees.begin(), trees.end(), [](const BuiltTree& a, const BuiltTree& b) { return a.number < b.number; });
  return trees;
}

void delete_keys(lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, NodeMode mode) {
  (void)take_ids_with_prefix(txn, db, index, mode);
}

}  // namespace

void Writer::put_item(lmdb::Txn& txn, std::uint32_t item, std::span<const float> vector) const {
  if (vector.size() != dimensions_) throw Error::invalid_vec_dimension(dimensions_, vector.size());
  txn.put(database_, key_bytes(encode_key({index_, NodeMode::Item, item})), encode_leaf(vector));
  txn.put(database_, key_bytes(encode_key({index_, NodeMode::Updated, item})), {});
}

bool Writer::remove_item(lmdb::Txn& txn, std::uint32_t item) const {
  if (!txn.del(database_, key_bytes(encode_key({index_, NodeMode::Item, item})))) return false;
  txn.put(database_, key_bytes(encode_key({index_, NodeMode::Updated, item})), {});
  return true;
}

void Writer::build(lmdb::Txn& txn, Rng& rng) const {
  if (dimensions_ > std::numeric_limits<std::uint32_t>::max()) {
    throw Error::io("Internal error: the dimensions do not fit in the index metadata");
  }
  logging::debug(kLog, "started preprocessing the items...");
  const ItemIds items = ids_with_prefix(txn, database_, index_, NodeMode::Item);
  const std::size_t n = items.size();
  const KeyBytes metadata_key = encode_key({index_, NodeMode::Metadata, 0});
  std::vector<std::uint32_t> roots;

  if (n <= dimensions_) {
    logging::debug(kLog, "We can fit every elements in a single descendant node, we can skip all the build process");
    delete_keys(txn, database_, index_, NodeMode::Tree);
    if (n > 0) {
      txn.put(database_, key_bytes(encode_key({index_, NodeMode::Tree, 0})), encode_item_set(bitmap_of(items)));
      roots = {0};
    }
    logging::debug(kLog, "reset the updated items...");
    delete_keys(txn, database_, index_, NodeMode::Updated);
  } else {
    logging::debug(kLog, "reset and retrieve the updated items...");
    const ItemIds updated = take_ids_with_prefix(txn, database_, index_, NodeMode::Updated);
    if (auto stored = txn.get(database_, key_bytes(metadata_key))) roots = decode_metadata(*stored).roots;
    if (!roots.empty() && !updated.empty()) {
      logging::debug(kLog, "{} items changed: rebuilding every tree from scratch instead of repairing them...",
                     updated.size());
      delete_keys(txn, database_, index_, NodeMode::Tree);
      roots.clear();
    }

    logging::debug(kLog, "Getting a reference to your {} items...", n);
    const ItemIds in_use = ids_with_prefix(txn, database_, index_, NodeMode::Tree);
    ConcurrentNodeIds ids(in_use);
    const LeafSnapshot leaves(txn, database_, index_, items);
    const BuildContext context{index_, dimensions_, items, leaves, ids};

    logging::debug(kLog, "started building trees for {} items...", n);
    logging::debug(kLog, "running {} parallel tree building...", "an unknown number of");
    const std::uint64_t seed = rng.next_u64();
    std::vector<BuiltTree> grown = grow_trees(context, seed);

    logging::debug(kLog, "started updating the tree nodes of {} trees...", grown.size());
    for (std::size_t p = 0; p < grown.size(); ++p) {
      const TempNodeFile& file = grown[p].file;
      const std::vector<std::uint32_t> removed = file.removed();
      logging::debug(kLog, "started deleting the {} tree nodes of the {}nth trees...", removed.size(), p);
      for (std::uint32_t id : removed) txn.del(database_, key_bytes(encode_key({index_, NodeMode::Tree, id})));
      logging::debug(kLog, "started inserting the {} tree nodes of the {}nth trees...", file.size(), p);
      for (std::size_t i = 0; i < file.size(); ++i) {
        txn.put(database_, key_bytes(encode_key({index_, NodeMode::Tree, file.id(i)})), file.node(i));
      }
    }
    for (const BuiltTree& tree : grown) roots.push_back(tree.root);
  }

  logging::debug(kLog, "write the metadata...");
  txn.put(database_, key_bytes(metadata_key),
          encode_metadata(static_cast<std::uint32_t>(dimensions_), bitmap_of(items), roots, kCosineDistance));
}

}  // namespace bosquet
