#include "bosquet/reader.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <queue>
#include <stop_token>
#include <system_error>
#include <thread>

#include "bosquet/distance.h"
#include "bosquet/error.h"
#include "bosquet/key.h"
#include "bosquet/metadata.h"
#include "bosquet/node.h"
#include "bosquet/prefix_scan.h"

namespace bosquet {
namespace {

constexpr std::size_t kCandidatesPerResultAndTree = 15;
// Candidates are scored by one pass over every row of the copied leaves once they are at
// least 1/16 of the items; fewer are looked up row by row.
constexpr std::size_t kScanFraction = 16;
// Leaves scored by one task, and at least this many per neighbour it keeps (so that few
// of them displace a kept one).
constexpr std::size_t kScoreBlock = 1024;
constexpr std::size_t kScoredPerKept = 16;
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
struct Nearer {
  bool operator()(const Neighbour& a, const Neighbour& b) const {
    bool a_nan = std::isnan(a.distance), b_nan = std::isnan(b.distance);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
    return a.item < b.item;
  }
};
constexpr Nearer nearer;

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
  void add_all(std::span<const std::uint32_t> ids) {
    added_ += ids.size();
    std::uint64_t* const bits = bits_.data();
    const std::size_t words = bits_.size();
    for (std::uint32_t id : ids) {
      if (id / 64 < words) {
        bits[id / 64] |= std::uint64_t{1} << (id % 64);
      } else {
        others_.push_back(id);
      }
    }
  }
  // How many ids were added, repeats included.
  [[nodiscard]] std::size_t added() const { return added_; }

  // Counts the distinct ids; called once, after the last `add`.
  void close() {
    std::sort(others_.begin(), others_.end());
    others_.erase(std::unique(others_.begin(), others_.end()), others_.end());
    size_ = others_.size();
    for (std::uint64_t word : bits_) size_ += static_cast<std::size_t>(std::popcount(word));
  }

  [[nodiscard]] bool contains(std::uint32_t id) const {
    if (id / 64 < bits_.size()) return (bits_[id / 64] >> (id % 64) & 1) != 0;
    return std::binary_search(others_.begin(), others_.end(), id);
  }
  [[nodiscard]] std::size_t size() const { return size_; }
  // Each id once, ascending.
  [[nodiscard]] std::vector<std::uint32_t> ids() const {
    std::vector<std::uint32_t> ids;
    ids.reserve(size_);
    for (std::size_t w = 0; w < bits_.size(); ++w) {
      for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1) {
        ids.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
      }
    }
    ids.insert(ids.end(), others_.begin(), others_.end());
    return ids;
  }

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> others_;
  std::size_t size_ = 0;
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
    } else if (count_ > 0 && !(neighbour.distance > kept_.front().distance) && nearer(neighbour, kept_.front())) {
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

constexpr std::size_t kLeafHead = 1 + sizeof(float);  // tag and norm

// The norm and vector of a stored leaf; a damaged value fails as `decode_leaf` fails it.
LeafNode leaf_of(Bytes stored) {
  if (stored.size() >= kLeafHead && stored[0] == static_cast<std::uint8_t>(NodeTag::Leaf) &&
      (stored.size() - kLeafHead) % sizeof(float) == 0) {
    return {read_f32_le(stored.data() + 1), UnalignedVector::decode(stored.subspan(kLeafHead))};
  }
  return decode_leaf(stored);
}

// Item `item` scored by its stored leaf; fails as `leaf_of` fails.
Neighbour stored_neighbour(std::uint32_t item, Bytes stored, std::span<const float> query, float query_norm) {
  const LeafNode leaf = leaf_of(stored);
  const float dot = dot_product(query.data(), leaf.vector.data(), std::min(query.size(), leaf.vector.size()));
  return {item, cosine_distance(dot, query_norm, leaf.norm)};
}

void prefetch(const void* data, std::size_t size) {
  for (std::size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(static_cast<const char*>(data) + offset);
}

// The nearest `count` of what `score(i, found)` offers to `found` for every i < n, scored
// block by block on the oneTBB pool, appended to `nearest` in no particular order; `score`
// gives how many it offered.
template <typename Score>
void nearest_of(std::size_t n, const Score& score, std::size_t count, std::vector<Neighbour>& nearest,
                std::size_t& scored) {
  // Yet no fewer blocks than threads.
  const std::size_t per_thread = n / static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()) + 1;
  const std::size_t block_size = std::max(kScoreBlock, std::min(count, per_thread / kScoredPerKept) * kScoredPerKept);
  const std::size_t blocks = (n + block_size - 1) / block_size;
  std::vector<std::vector<Neighbour>> best(blocks);
  std::atomic<std::size_t> offered{0};
  // Isolated: a thread waiting here must not take up another query of the same reader.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t block) {
      const std::size_t begin = block * block_size, end = std::min(n, begin + block_size);
      NearestKept found(count);
      std::size_t offered_here = 0;
      for (std::size_t i = begin; i < end; ++i) offered_here += score(i, end, found);
      offered.fetch_add(offered_here, std::memory_order_relaxed);
      best[block] = found.take();
    });
  });
  scored += offered.load(std::memory_order_relaxed);
  for (const auto& found : best) nearest.insert(nearest.end(), found.begin(), found.end());
}

// The `count` nearest of `neighbours`, nearest first.
std::vector<Neighbour> nearest_first(std::vector<Neighbour> neighbours, std::size_t count) {
  const std::size_t keep = std::min(count, neighbours.size());
  std::partial_sort(neighbours.begin(), neighbours.begin() + static_cast<std::ptrdiff_t>(keep), neighbours.end(),
                    nearer);
  neighbours.resize(keep);
  return neighbours;
}

constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

// Every leaf of one commit whose vector has the index's dimensions, copied into one array
// (rows in ascending item order), so that scoring streams memory. Other leaves, damaged
// ones included, are listed in `irregular` and scored from their stored values.
struct DenseLeaves {
  std::size_t dimensions = 0;
  std::vector<std::uint32_t> items;      // the item of each row, ascending
  std::vector<float> norms;              // of each row
  std::unique_ptr<float[]> values;       // rows × dimensions
  std::vector<std::uint32_t> irregular;  // ascending
  std::vector<std::uint32_t> row_of;     // by item id (`kNoRow` for none) when ids are dense, else empty

  [[nodiscard]] const float* vector(std::uint32_t row) const { return values.get() + row * dimensions; }

  // The row of `item`, or `kNoRow`.
  [[nodiscard]] std::uint32_t row(std::uint32_t item) const {
    if (!row_of.empty()) return item < row_of.size() ? row_of[item] : kNoRow;
    auto at = std::lower_bound(items.begin(), items.end(), item);
    return at != items.end() && *at == item ? static_cast<std::uint32_t>(at - items.begin()) : kNoRow;
  }
  [[nodiscard]] bool is_irregular(std::uint32_t item) const {
    return std::binary_search(irregular.begin(), irregular.end(), item);
  }
};

// Ids are looked up in a table by id while it takes at most this many entries per row.
constexpr std::size_t kRowTableSpread = 4;

// `stop_point()` is called while walking, and may throw to end the copy.
template <typename StopPoint>
DenseLeaves copy_leaves(const lmdb::Txn& txn, lmdb::Dbi database, std::uint16_t index, std::size_t dimensions,
                        const StopPoint& stop_point) {
  DenseLeaves dense;
  dense.dimensions = dimensions;
  const std::size_t regular_size = kLeafHead + dimensions * sizeof(float);
  std::vector<const std::uint8_t*> stored;  // of each row
  for_each_with_prefix(txn, database, index, NodeMode::Item, [&](const IndexKey& key, Bytes value) {
    stop_point();
    if (value.size() == regular_size && value[0] == static_cast<std::uint8_t>(NodeTag::Leaf)) {
      dense.items.push_back(key.item);
      stored.push_back(value.data());
    } else {
      dense.irregular.push_back(key.item);
    }
  });
  const std::size_t rows = stored.size();
  dense.norms.resize(rows);
  dense.values = std::make_unique_for_overwrite<float[]>(rows * dimensions);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, kScoreBlock), [&](const auto& range) {
      stop_point();
      for (std::size_t row = range.begin(); row < range.end(); ++row) {
        dense.norms[row] = read_f32_le(stored[row] + 1);
        std::memcpy(dense.values.get() + row * dimensions, stored[row] + kLeafHead, dimensions * sizeof(float));
      }
    });
  });
  if (rows > 0 && dense.items.back() / kRowTableSpread < rows) {
    dense.row_of.assign(std::size_t{dense.items.back()} + 1, kNoRow);
    for (std::uint32_t row = 0; row < rows; ++row) dense.row_of[dense.items[row]] = row;
  }
  return dense;
}

// A tree node as the descent needs it; a split's normal borrowed from the transaction.
struct TreeNode {
  bool read = false;    // false for an id no node is stored under
  bool decodes = true;  // false for a damaged node, which fails the queries that meet it
  Bytes stored;         // a damaged node's value
  NodeTag tag = NodeTag::Leaf;
  NodeId left, right;                    // a split's children
  UnalignedVector normal;                // a split's normal
  std::span<const std::uint32_t> items;  // an item set's ids
};

// The node `stored` holds; an item set's ids are appended to `set_items`, for the caller to
// point `items` at.
TreeNode tree_node_of(Bytes stored, std::vector<std::uint32_t>& set_items) {
  Node node = decode_node(stored);
  if (auto* split = std::get_if<SplitNode>(&node)) {
    return {.read = true, .tag = NodeTag::Split, .left = split->left, .right = split->right, .normal = split->normal};
  }
  if (auto* set = std::get_if<ItemSetNode>(&node)) {
    const std::size_t begin = set_items.size();
    set_items.resize(begin + set->items.cardinality());
    set->items.toUint32Array(set_items.data() + begin);
    return {.read = true, .tag = NodeTag::ItemSet};
  }
  return {.read = true};
}

// The tree nodes of one index by id up to `most` ids, read in one walk, with the ids of
// every item set.
struct TreeNodes {
  std::vector<TreeNode> by_id;
  std::vector<std::uint32_t> set_items;
};

// `set_items` is the most ids the item sets hold together (each item once per tree);
// `stop_point()` is called while walking, and may throw to end the read.
template <typename StopPoint>
TreeNodes read_tree_nodes(const lmdb::Txn& txn, lmdb::Dbi database, std::uint16_t index, std::uint64_t most,
                          std::uint64_t set_items, const StopPoint& stop_point) {
  std::vector<std::pair<std::uint32_t, Bytes>> stored;
  for_each_with_prefix(txn, database, index, NodeMode::Tree, [&](const IndexKey& key, Bytes value) {
    stop_point();
    if (key.item < most) stored.emplace_back(key.item, value);
  });
  TreeNodes nodes;
  nodes.by_id.resize(stored.empty() ? 0 : std::size_t{stored.back().first} + 1);
  nodes.set_items.reserve(set_items);
  std::vector<std::pair<std::uint32_t, std::size_t>> set_starts;  // node id, first of its ids
  for (const auto& [id, value] : stored) {
    stop_point();
    const std::size_t start = nodes.set_items.size();
    try {
      nodes.by_id[id] = tree_node_of(value, nodes.set_items);
    } catch (const Error&) {
      nodes.by_id[id] = {.read = true, .decodes = false, .stored = value};
    }
    if (nodes.by_id[id].tag == NodeTag::ItemSet) set_starts.emplace_back(id, start);
  }
  for (std::size_t i = 0; i < set_starts.size(); ++i) {
    const auto [id, start] = set_starts[i];
    const std::size_t end = i + 1 < set_starts.size() ? set_starts[i + 1].second : nodes.set_items.size();
    nodes.by_id[id].items = std::span<const std::uint32_t>(nodes.set_items).subspan(start, end - start);
  }
  return nodes;
}

// One item's stored leaf, borrowed from the read transaction; decoded when it is scored.
struct StoredLeaf {
  std::uint32_t item;
  Bytes value;
};

// What copying the tree nodes and leaves of one index needs.
struct CopyPlan {
  lmdb::Dbi database;
  std::uint16_t index = 0;
  std::size_t dimensions = 0;
  std::uint64_t most_tree_nodes = 0;  // tree node ids read
  std::uint64_t set_items = 0;        // the most ids the item sets hold together
};

// The copies of one commit's tree nodes and leaves.
struct MadeCopies {
  TreeNodes tree_nodes;
  DenseLeaves leaves;
};

// What the readers of one index share for one commit: how many queries it had, and the
// copies of its tree nodes and leaves. The first query reads only what it meets, so that a
// process that asks once pays for no copy; the second starts the copies on a thread of their
// own, with a read transaction that must see the same commit, and answers as the first did.
// Queries use the copies once they are made; until then, and for good when they cannot be
// made, queries read what they meet. The environment keeps the value as const.
class CommitCopies {
 public:
  CommitCopies() = default;
  CommitCopies(const CommitCopies&) = delete;
  CommitCopies& operator=(const CommitCopies&) = delete;
  // Stops and joins the copying thread (as `builder_` goes first).
  ~CommitCopies() = default;

  // Counts a query; true for the commit's second.
  [[nodiscard]] bool second_query() const { return queries_.fetch_add(1, std::memory_order_relaxed) == 1; }

  // Starts copying what the read transaction `txn` sees; called once.
  void start(const lmdb::Txn& txn, const CopyPlan& plan) const {
    state_.store(Reader::Copies::Making, std::memory_order_relaxed);
    try {
      builder_ = std::jthread(
          [this, plan, env = mdb_txn_env(txn.get()), commit = mdb_txn_id(txn.get())](const std::stop_token& stop) {
            Reader::Copies reached = Reader::Copies::Abandoned;
            try {
              const lmdb::Txn own = lmdb::Txn::begin_read(env);
              if (mdb_txn_id(own.get()) == commit) {
                copies_ = std::make_unique<const MadeCopies>(make_copies(own, plan, stop));
                reached = Reader::Copies::Made;
              }
            } catch (...) {
              // Stopped, or LMDB failed: the commit's queries go on reading what they meet, and
              // report any fault as they meet it.
            }
            state_.store(reached, std::memory_order_release);
          });
    } catch (const std::system_error&) {
      state_.store(Reader::Copies::Abandoned, std::memory_order_relaxed);  // no thread to be had
    }
  }

  [[nodiscard]] Reader::Copies state() const { return state_.load(std::memory_order_acquire); }
  // The copies once made, else null.
  [[nodiscard]] const MadeCopies* made() const { return state() == Reader::Copies::Made ? copies_.get() : nullptr; }

 private:
  // Thrown from a walk when the value is destroyed meanwhile.
  struct Stopped {};

  static MadeCopies make_copies(const lmdb::Txn& txn, const CopyPlan& plan, const std::stop_token& stop) {
    auto stop_point = [&] {
      if (stop.stop_requested()) throw Stopped{};
    };
    TreeNodes tree_nodes =
        read_tree_nodes(txn, plan.database, plan.index, plan.most_tree_nodes, plan.set_items, stop_point);
    return {std::move(tree_nodes), copy_leaves(txn, plan.database, plan.index, plan.dimensions, stop_point)};
  }

  mutable std::atomic<std::size_t> queries_{0};
  mutable std::unique_ptr<const MadeCopies> copies_;  // set before `state_` turns to `Made`
  mutable std::atomic<Reader::Copies> state_{Reader::Copies::None};
  mutable std::jthread builder_;  // last member: destroyed first
};

// Key of the copies the environment keeps for the readers of one commit.
std::uint64_t copies_key(lmdb::Dbi database, std::uint16_t index) {
  return (std::uint64_t{database.handle} << 16) | index;
}

}  // namespace

// What the queries of one reader have read from its transaction.
struct Reader::Memory {
  std::mutex query;                            // held by each query
  std::shared_ptr<const CommitCopies> commit;  // got by the reader's first query
  const MadeCopies* copies = nullptr;          // the commit's, once made and taken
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

  // Built trees number their nodes from 0, fewer than two per item and tree; a node under a
  // higher id is read every time it is met.
  const std::uint64_t most_tree_nodes = 2 * (std::uint64_t{items_.cardinality()} + 1) * roots_.size();
  if (!memory_->commit) {
    memory_->commit = std::static_pointer_cast<const CommitCopies>(lmdb::kept_for_commit(
        txn, copies_key(database_, index_), [] { return std::make_shared<const CommitCopies>(); }));
  }
  const CommitCopies& commit = *memory_->commit;
  // A write transaction's data is seen by no other transaction: its readers copy nothing.
  if (commit.second_query() && txn.read_only()) {
    commit.start(txn, {.database = database_,
                       .index = index_,
                       .dimensions = dimensions_,
                       .most_tree_nodes = most_tree_nodes,
                       .set_items = std::uint64_t{items_.cardinality()} * roots_.size()});
  }
  if (!memory_->copies) memory_->copies = commit.made();
  const DenseLeaves* const copied_leaves = memory_->copies ? &memory_->copies->leaves : nullptr;
  const std::span<const TreeNode> tree_nodes =
      memory_->copies ? std::span<const TreeNode>(memory_->copies->tree_nodes.by_id) : std::span<const TreeNode>();
  std::vector<std::uint32_t> set_ids;  // of an item set read outside the copy
  // An item child is its own id (its leaf is checked when it is scored).
  auto node_at = [&](NodeId id) -> TreeNode {
    if (id.mode == NodeMode::Tree && id.item < tree_nodes.size() && tree_nodes[id.item].read) {
      const TreeNode& node = tree_nodes[id.item];
      return node.decodes ? node : tree_node_of(node.stored, set_ids);  // fails as the stored node does
    }
    auto stored = txn.get(database_, key_bytes(encode_key({index_, id.mode, id.item})));
    if (!stored) throw Error::missing_key(index_, id.mode, id.item);
    set_ids.clear();
    TreeNode node = tree_node_of(*stored, set_ids);
    node.items = set_ids;
    return node;
  };

  // A budget of a candidate per item or more marks most items: every row of the copied
  // leaves is then scored on the pool while this thread descends the trees, and the
  // candidates pick from the scores.
  const bool score_every_row = copied_leaves && budget >= items_.cardinality();
  auto distance_of_row = [&](std::size_t row) {
    const DenseLeaves& leaves = *copied_leaves;
    const float dot = dot_product(query.data(), leaves.vector(static_cast<std::uint32_t>(row)), leaves.dimensions);
    return cosine_distance(dot, query_norm, leaves.norms[row]);
  };
  std::vector<float> row_distances(score_every_row ? copied_leaves->items.size() : 0);

  // Every tree holds each item once, so no query meets more candidates than this.
  const std::uint64_t in_trees = std::uint64_t{items_.cardinality()} * roots_.size();
  CandidateSet distinct(items_.maximum(), static_cast<std::size_t>(std::min<std::uint64_t>(budget, in_trees)));
  // Isolated: a thread waiting here must not take up another query of the same reader.
  tbb::this_task_arena::isolate([&] {
    tbb::task_group scoring;
    if (score_every_row) {
      scoring.run([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, row_distances.size(), kScoreBlock),
                          [&](const auto& range) {
                            for (std::size_t row = range.begin(); row < range.end(); ++row)
                              row_distances[row] = distance_of_row(row);
                          });
      });
    }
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
        distinct.add_all(node.items);
      } else {
        float margin =
            dot_product(node.normal.data(), query.data(), std::min<std::size_t>(node.normal.size(), query.size()));
        queue.push({std::min(-margin, top.priority), node.left});
        queue.push({std::min(margin, top.priority), node.right});
        // Most children are met later; their nodes are fetched into the cache meanwhile.
        for (NodeId child : {node.left, node.right}) {
          if (child.mode == NodeMode::Tree && child.item < tree_nodes.size())
            __builtin_prefetch(&tree_nodes[child.item]);
        }
      }
    }
    scoring.wait();
  });
  if (distinct.added() == 0) return {};
  distinct.close();

  const bool many = score_every_row || distinct.size() * kScanFraction >= items_.cardinality();
  std::size_t scored = 0;
  std::vector<Neighbour> nearest;
  if (!copied_leaves) {
    // No copy of the leaves: the candidates' stored leaves are scored, found by one walk of
    // every leaf when they are many, else looked up one by one.
    std::vector<StoredLeaf> wanted;
    wanted.reserve(distinct.size());
    if (many) {
      for_each_with_prefix(txn, database_, index_, NodeMode::Item, [&](const IndexKey& key, Bytes value) {
        if (distinct.contains(key.item)) wanted.push_back({key.item, value});
      });
    } else {
      for (std::uint32_t id : distinct.ids()) {
        if (auto stored = txn.get(database_, key_bytes(encode_key({index_, NodeMode::Item, id})))) {
          wanted.push_back({id, *stored});
        }
      }
    }
    nearest_of(
        wanted.size(),
        [&](std::size_t i, std::size_t end, NearestKept& found) -> std::size_t {
          if (i + kPrefetchAhead < end) {
            prefetch(wanted[i + kPrefetchAhead].value.data(), wanted[i + kPrefetchAhead].value.size());
          }
          found.offer(stored_neighbour(wanted[i].item, wanted[i].value, query, query_norm));
          return 1;
        },
        count, nearest, scored);
    if (scored != distinct.size()) {
      for (std::uint32_t id : distinct.ids()) {
        if (!txn.get(database_, key_bytes(encode_key({index_, NodeMode::Item, id})))) {
          throw Error::missing_key(index_, NodeMode::Item, id);
        }
      }
    }
    return nearest_first(std::move(nearest), count);
  }

  const DenseLeaves& leaves = *copied_leaves;
  for (std::uint32_t item : leaves.irregular) {
    if (!distinct.contains(item)) continue;
    auto stored = txn.get(database_, key_bytes(encode_key({index_, NodeMode::Item, item})));
    if (!stored) throw Error::missing_key(index_, NodeMode::Item, item);
    nearest.push_back(stored_neighbour(item, *stored, query, query_norm));
    ++scored;
  }
  const std::size_t row_bytes = leaves.dimensions * sizeof(float);
  if (many) {
    // One pass over every row, taking the candidates among them.
    auto wanted = [&](std::size_t row) { return distinct.contains(leaves.items[row]); };
    nearest_of(
        leaves.items.size(),
        [&](std::size_t row, std::size_t end, NearestKept& found) -> std::size_t {
          if (!score_every_row && row + kPrefetchAhead < end && wanted(row + kPrefetchAhead)) {
            prefetch(leaves.vector(static_cast<std::uint32_t>(row + kPrefetchAhead)), row_bytes);
          }
          if (!wanted(row)) return 0;
          found.offer({leaves.items[row], score_every_row ? row_distances[row] : distance_of_row(row)});
          return 1;
        },
        count, nearest, scored);
  } else {
    std::vector<std::uint32_t> candidate_rows;
    candidate_rows.reserve(distinct.size());
    for (std::uint32_t id : distinct.ids()) {
      if (const std::uint32_t row = leaves.row(id); row != kNoRow) candidate_rows.push_back(row);
    }
    nearest_of(
        candidate_rows.size(),
        [&](std::size_t i, std::size_t end, NearestKept& found) -> std::size_t {
          if (i + kPrefetchAhead < end) prefetch(leaves.vector(candidate_rows[i + kPrefetchAhead]), row_bytes);
          found.offer({leaves.items[candidate_rows[i]], distance_of_row(candidate_rows[i])});
          return 1;
        },
        count, nearest, scored);
  }
  if (scored != distinct.size()) {
    for (std::uint32_t id : distinct.ids()) {
      if (leaves.row(id) == kNoRow && !leaves.is_irregular(id)) throw Error::missing_key(index_, NodeMode::Item, id);
    }
  }
  return nearest_first(std::move(nearest), count);
}

Reader::Copies Reader::copies() const {
  const std::lock_guard<std::mutex> lock(memory_->query);
  return memory_->commit ? memory_->commit->state() : Copies::None;
}

}  // namespace bosquet
