#include "bosquet/reader.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <queue>
#include <unordered_map>

#include "bosquet/distance.h"
#include "bosquet/error.h"
#include "bosquet/key.h"
#include "bosquet/metadata.h"
#include "bosquet/node.h"
#include "bosquet/prefix_scan.h"

namespace bosquet {
namespace {

constexpr std::size_t kCandidatesPerResultAndTree = 15;
// Candidates are read by one pass over every leaf once they are at least 1/16 of the items:
// a forward walk costs about a sixteenth of a tree lookup per leaf.
constexpr std::size_t kScanFraction = 16;
// Leaves scored by one task.
constexpr std::size_t kScoreBlock = 1024;
// How many leaves ahead of the one being scored are fetched into the cache.
constexpr std::size_t kPrefetchAhead = 4;

Bytes key_bytes(const KeyBytes& key) {
  return {key.data(), key.size()};
}

struct QueueEntry {
  float priority;
  NodeId node;
};

// Largest priority first, then the larger node id; a NaN priority ranks below everything.
struct LowerPriority {
  bool operator()(const QueueEntry& a, const QueueEntry& b) const {
    float pa = std::isnan(a.priority) ? -std::numeric_limits<float>::infinity() : a.priority;
    float pb = std::isnan(b.priority) ? -std::numeric_limits<float>::infinity() : b.priority;
    if (pa != pb) return pa < pb;
    return a.node < b.node;
  }
};

// Nearer first, then the smaller id; NaN distances last.
bool nearer(const Neighbour& a, const Neighbour& b) {
  bool a_nan = std::isnan(a.distance), b_nan = std::isnan(b.distance);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
  return a.item < b.item;
}

// One item's stored leaf, borrowed from the read transaction; decoded when it is scored.
struct StoredLeaf {
  std::uint32_t item;
  Bytes value;
};

// The distinct candidates of one query, marked as the descent meets them. Ids up to the
// highest item are marked in a bit array when it is no larger than the candidates can be;
// other ids are listed, then sorted.
class CandidateSet {
 public:
  CandidateSet(std::uint32_t highest_item, std::size_t most_candidates) {
    const std::size_t words = std::size_t{highest_item} / 64 + 1;
    if (words <= most_candidates) bits_.assign(words, 0);
  }

  void add(std::uint32_t id) {
    ++added_;
    if (id / 64 < bits_.size()) {
      bits_[id / 64] |= std::uint64_t{1} << (id % 64);
    } else {
      others_.push_back(id);
    }
  }
  // How many ids were added, repeats included.
  [[nodiscard]] std::size_t added() const { return added_; }

  // Lists the distinct ids; called once, after the last `add`.
  void close() {
    std::size_t marked = 0;
    for (std::uint64_t word : bits_) marked += static_cast<std::size_t>(std::popcount(word));
    std::sort(others_.begin(), others_.end());
    others_.erase(std::unique(others_.begin(), others_.end()), others_.end());
    ids_.reserve(marked + others_.size());
    for (std::size_t w = 0; w < bits_.size(); ++w) {
      for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1) {
        ids_.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
      }
    }
    ids_.insert(ids_.end(), others_.begin(), others_.end());
  }

  [[nodiscard]] bool contains(std::uint32_t id) const {
    if (id / 64 < bits_.size()) return (bits_[id / 64] >> (id % 64) & 1) != 0;
    return std::binary_search(others_.begin(), others_.end(), id);
  }
  [[nodiscard]] std::size_t size() const { return ids_.size(); }
  // Each id once, ascending.
  [[nodiscard]] const std::vector<std::uint32_t>& ids() const { return ids_; }

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> others_;
  std::vector<std::uint32_t> ids_;
  std::size_t added_ = 0;
};

// The `count` nearest of the neighbours offered to it, in a heap with the farthest on top.
class NearestKept {
 public:
  explicit NearestKept(std::size_t count) : count_(count) {}

  void offer(const Neighbour& neighbour) {
    if (kept_.size() < count_) {
      kept_.push_back(neighbour);
      std::push_heap(kept_.begin(), kept_.end(), nearer);
    } else if (count_ > 0 && nearer(neighbour, kept_.front())) {
      std::pop_heap(kept_.begin(), kept_.end(), nearer);
      kept_.back() = neighbour;
      std::push_heap(kept_.begin(), kept_.end(), nearer);
    }
  }
  // The kept neighbours in no particular order; leaves this empty.
  [[nodiscard]] std::vector<Neighbour> take() { return std::move(kept_); }

 private:
  std::size_t count_;
  std::vector<Neighbour> kept_;
};

// The norm and vector of a stored leaf; a damaged value fails as `decode_leaf` fails it.
LeafNode leaf_of(Bytes stored) {
  constexpr std::size_t kHead = 1 + sizeof(float);
  if (stored.size() >= kHead && stored[0] == static_cast<std::uint8_t>(NodeTag::Leaf) &&
      (stored.size() - kHead) % sizeof(float) == 0) {
    return {read_f32_le(stored.data() + 1), UnalignedVector::decode(stored.subspan(kHead))};
  }
  return decode_leaf(stored);
}

// The `count` nearest of the leaves that `wanted` accepts, scored block by block on the
// oneTBB pool; `scored` gets how many were accepted.
template <typename Wanted>
std::vector<Neighbour> nearest_leaves(std::span<const StoredLeaf> leaves, const Wanted& wanted,
                                      std::span<const float> query, float query_norm, std::size_t count,
                                      std::size_t& scored) {
  const std::size_t blocks = (leaves.size() + kScoreBlock - 1) / kScoreBlock;
  std::vector<std::vector<Neighbour>> best(blocks);
  std::atomic<std::size_t> accepted{0};
  // Isolated: a thread waiting here must not take up another query of the same reader.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t block) {
      const std::size_t begin = block * kScoreBlock, end = std::min(leaves.size(), begin + kScoreBlock);
      NearestKept found(count);
      std::size_t scored_here = 0;
      for (std::size_t i = begin; i < end; ++i) {
        if (i + kPrefetchAhead < end && wanted(leaves[i + kPrefetchAhead].item)) {
          const Bytes ahead = leaves[i + kPrefetchAhead].value;
          for (std::size_t offset = 0; offset < ahead.size(); offset += 64) __builtin_prefetch(ahead.data() + offset);
        }
        if (!wanted(leaves[i].item)) continue;
        const LeafNode leaf = leaf_of(leaves[i].value);
        const float dot = dot_product(query.data(), leaf.vector.data(), std::min(query.size(), leaf.vector.size()));
        found.offer({leaves[i].item, cosine_distance(dot, query_norm, leaf.norm)});
        ++scored_here;
      }
      accepted.fetch_add(scored_here, std::memory_order_relaxed);
      best[block] = found.take();
    });
  });
  scored = accepted.load(std::memory_order_relaxed);
  std::vector<Neighbour> merged;
  for (const auto& found : best) merged.insert(merged.end(), found.begin(), found.end());
  const std::size_t keep = std::min(count, merged.size());
  std::partial_sort(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(keep), merged.end(), nearer);
  merged.resize(keep);
  return merged;
}

// A tree node as the descent needs it; vectors and bitmaps borrowed from the transaction.
struct TreeNode {
  NodeTag tag = NodeTag::Leaf;
  NodeId left, right;      // a split's children
  UnalignedVector normal;  // a split's normal
  Bytes items;             // an item set's stored bitmap
};

TreeNode tree_node_of(Bytes stored) {
  Node node = decode_node(stored);
  if (auto* split = std::get_if<SplitNode>(&node)) {
    return {.tag = NodeTag::Split, .left = split->left, .right = split->right, .normal = split->normal};
  }
  if (std::holds_alternative<ItemSetNode>(node)) return {.tag = NodeTag::ItemSet, .items = stored.subspan(1)};
  return {};
}

}  // namespace

// What the queries of one reader have read from its transaction.
struct Reader::Memory {
  std::mutex query;  // held by each query
  std::unordered_map<std::uint32_t, TreeNode> tree_nodes;
  // Every item's leaf in ascending id order, once a query needed a pass over all of them.
  std::optional<std::vector<StoredLeaf>> leaves;
};

Reader::Reader(lmdb::Dbi database, std::uint16_t index)
    : database_(database), index_(index), memory_(std::make_unique<Memory>()) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Reader Reader::open(const lmdb::Txn& txn, std::uint16_t index, lmdb::Dbi database) {
  auto stored = txn.get(database, key_bytes(encode_key({index, NodeMode::Metadata, 0})));
  if (!stored) throw Error::missing_metadata(index);
  IndexMetadata metadata = decode_metadata(*stored);
  if (metadata.distance != kCosineDistance) throw Error::unmatching_distance(metadata.distance, kCosineDistance);
  bool changed;
  try {
    changed = first_with_prefix(txn, database, index, NodeMode::Updated).has_value();
  } catch (const Error&) {
    changed = true;
  }
  if (changed) throw Error::need_build(index);

  Reader reader(database, index);
  reader.dimensions_ = metadata.dimensions;
  reader.items_ = std::move(metadata.items);
  reader.roots_ = std::move(metadata.roots);
  return reader;
}

std::vector<Neighbour> Reader::query_nearest(const lmdb::Txn& txn, std::span<const float> query,
                                             std::size_t count) const {
  if (query.size() != dimensions_) throw Error::invalid_vec_dimension(dimensions_, query.size());
  const float query_norm = cosine_norm(query.data(), query.size());
  if (items_.isEmpty() || count == 0) return {};
  const std::lock_guard<std::mutex> lock(memory_->query);

  const std::size_t per_result = roots_.size() * kCandidatesPerResultAndTree;
  const std::size_t budget = per_result == 0 || count <= std::numeric_limits<std::size_t>::max() / per_result
                                 ? count * per_result
                                 : std::numeric_limits<std::size_t>::max();
  std::vector<QueueEntry> storage;
  storage.reserve(roots_.size() + static_cast<std::size_t>(std::bit_width(items_.cardinality()) - 1));
  std::priority_queue<QueueEntry, std::vector<QueueEntry>, LowerPriority> queue(LowerPriority{}, std::move(storage));
  for (std::uint32_t root : roots_) queue.push({std::numeric_limits<float>::infinity(), NodeId::tree(root)});

  // Tree nodes come from memory after their first read; an item child is its own id (its
  // leaf is checked when it is scored).
  auto node_at = [&](NodeId id) -> TreeNode {
    if (id.mode != NodeMode::Tree) {
      auto stored = txn.get(database_, key_bytes(encode_key({index_, id.mode, id.item})));
      if (!stored) throw Error::missing_key(index_, id.mode, id.item);
      return tree_node_of(*stored);
    }
    auto known = memory_->tree_nodes.find(id.item);
    if (known != memory_->tree_nodes.end()) return known->second;
    auto stored = txn.get(database_, key_bytes(encode_key({index_, NodeMode::Tree, id.item})));
    if (!stored) throw Error::missing_key(index_, NodeMode::Tree, id.item);
    return memory_->tree_nodes.emplace(id.item, tree_node_of(*stored)).first->second;
  };

  // Every tree holds each item once, so no query meets more candidates than this.
  const std::uint64_t in_trees = std::uint64_t{items_.cardinality()} * roots_.size();
  CandidateSet distinct(items_.maximum(), static_cast<std::size_t>(std::min<std::uint64_t>(budget, in_trees)));
  std::vector<std::uint32_t> set_ids;
  while (distinct.added() < budget && !queue.empty()) {
    const QueueEntry top = queue.top();
    queue.pop();
    if (top.node.mode == NodeMode::Item) {
      distinct.add(top.node.item);
      continue;
    }
    const TreeNode node = node_at(top.node);
    if (node.tag == NodeTag::Leaf) {
      distinct.add(top.node.item);
    } else if (node.tag == NodeTag::ItemSet) {
      const Bitmap set = decode_bitmap(node.items);
      set_ids.resize(set.cardinality());
      set.toUint32Array(set_ids.data());
      for (std::uint32_t id : set_ids) distinct.add(id);
    } else {
      float margin =
          dot_product(node.normal.data(), query.data(), std::min<std::size_t>(node.normal.size(), query.size()));
      queue.push({std::min(-margin, top.priority), node.left});
      queue.push({std::min(margin, top.priority), node.right});
    }
  }
  if (distinct.added() == 0) return {};
  distinct.close();

  std::optional<std::vector<StoredLeaf>>& leaves = memory_->leaves;
  const bool many = distinct.size() * kScanFraction >= items_.cardinality();
  if (many && !leaves) {
    leaves.emplace();
    leaves->reserve(items_.cardinality());
    for_each_with_prefix(txn, database_, index_, NodeMode::Item, [&](const IndexKey& key, Bytes value) {
      leaves->push_back({key.item, value});
    });
  }
  // The leaf of item `id`: kept by the reader once it walked every leaf, else looked up.
  auto find_leaf = [&](std::uint32_t id) -> std::optional<StoredLeaf> {
    if (leaves) {
      auto at = std::lower_bound(leaves->begin(), leaves->end(), id,
                                 [](const StoredLeaf& leaf, std::uint32_t item) { return leaf.item < item; });
      if (at == leaves->end() || at->item != id) return std::nullopt;
      return *at;
    }
    auto stored = txn.get(database_, key_bytes(encode_key({index_, NodeMode::Item, id})));
    if (!stored) return std::nullopt;
    return StoredLeaf{id, *stored};
  };

  std::size_t scored = 0;
  std::vector<Neighbour> found;
  if (many) {
    // One pass over every leaf, scoring the candidates among them.
    found = nearest_leaves(
        std::span<const StoredLeaf>(*leaves), [&](std::uint32_t id) { return distinct.contains(id); }, query,
        query_norm, count, scored);
  } else {
    std::vector<StoredLeaf> wanted;
    wanted.reserve(distinct.size());
    for (std::uint32_t id : distinct.ids()) {
      if (auto leaf = find_leaf(id)) wanted.push_back(*leaf);
    }
    found = nearest_leaves(
        std::span<const StoredLeaf>(wanted), [](std::uint32_t) { return true; }, query, query_norm, count, scored);
  }
  if (scored != distinct.size()) {
    std::uint32_t missing = std::numeric_limits<std::uint32_t>::max();
    for (std::uint32_t id : distinct.ids()) {
      if (id < missing && !find_leaf(id)) missing = id;
    }
    throw Error::missing_key(index_, NodeMode::Item, missing);
  }
  return found;
}

}  // namespace bosquet
