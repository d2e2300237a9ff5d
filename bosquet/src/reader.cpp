#include "bosquet/reader.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include "bosquet/distance.h"
#include "bosquet/error.h"
#include "bosquet/internal/descent.h"
#include "bosquet/key.h"
#include "bosquet/metadata.h"
#include "bosquet/node.h"
#include "bosquet/prefix_scan.h"

namespace bosquet {
namespace {

constexpr std::size_t kCandidatesPerResultAndTree = 15;
// Leaves scored by one task, and at least this many per neighbour it keeps (so that few
// of them displace a kept one).
constexpr std::size_t kScoreBlock = 1024;
constexpr std::size_t kScoredPerKept = 16;
// Rows scored exactly by one task, after their bounds: few, each a read of its stored leaf.
constexpr std::size_t kRescoreBlock = 16;
// How many leaves ahead of the one being scored are fetched into the cache.
constexpr std::size_t kPrefetchAhead = 8;

Bytes key_bytes(const KeyBytes& key) {
  return {key.data(), key.size()};
}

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

// The nearest `count` of what `score(i, end, found)` offers to `found` for every i < n (`end`
// closing i's block), scored in blocks of at least `least_block` on the oneTBB pool, appended
// to `nearest` in no particular order; `score` gives how many it offered, summed into `scored`.
template <typename Score>
void nearest_of(std::size_t n, const Score& score, std::size_t count, std::vector<Neighbour>& nearest,
                std::size_t& scored, std::size_t least_block = kScoreBlock) {
  // Yet no fewer blocks than threads.
  const std::size_t per_thread = n / static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()) + 1;
  const std::size_t block_size = std::max(least_block, std::min(count, per_thread / kScoredPerKept) * kScoredPerKept);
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

// Bounds on a row's cosine distance to a query.
struct DistanceBounds {
  float low;
  float high;
};

// The largest magnitude of an 8-bit code of a vector: codes × scale approximate it.
constexpr float kLargestCode = 127;

// The scale that codes the components of a vector (given by `component(i)`) in at most
// `kLargestCode`, or NaN when one of them is not finite; also 0 for a vector of zeros.
template <typename Component>
float code_scale(std::size_t dimensions, const Component& component) {
  float largest = 0;
  for (std::size_t i = 0; i < dimensions; ++i) {
    const float x = component(i);
    if (!std::isfinite(x)) return std::numeric_limits<float>::quiet_NaN();
    largest = std::max(largest, std::fabs(x));
  }
  return largest / kLargestCode;
}

// x / scale rounded to the nearest code; 0 where the scale codes nothing.
float code_of(float x, float scale) {
  if (!(scale > 0)) return 0;
  return std::clamp(std::nearbyint(x / scale), -kLargestCode, kLargestCode);
}

// `value` rounded up to the next float, slightly widened first.
float rounded_up(double value) {
  return std::nextafter(static_cast<float>(value * (1 + 1e-9)), std::numeric_limits<float>::infinity());
}

// A query as the coded copies are scored against it: q = scale · codes + r.
struct CodedQuery {
  std::vector<std::int16_t> codes;
  float scale = 0;
  float norm = 0;      // as the exact distance takes it
  float reach = 0;     // at least the Euclidean length |q|
  float residual = 0;  // at least |r|; infinite for a query that is not finite

  CodedQuery(std::span<const float> query, float query_norm) : codes(query.size()), norm(query_norm) {
    scale = code_scale(query.size(), [&](std::size_t i) { return query[i]; });
    const bool finite = !std::isnan(scale);
    if (!finite) scale = 0;  // every code 0
    double length = 0, apart = 0;
    for (std::size_t i = 0; i < query.size(); ++i) {
      const float code = code_of(query[i], scale);
      codes[i] = static_cast<std::int16_t>(code);
      length += double{query[i]} * query[i];
      const double rest = query[i] - double{scale} * code;
      apart += rest * rest;
    }
    reach = rounded_up(std::sqrt(length));
    residual = finite ? rounded_up(std::sqrt(apart)) : std::numeric_limits<float>::infinity();
  }
};

// Every leaf of one commit whose vector has the index's dimensions, copied in 8-bit codes
// with a scale per row into one array (rows in ascending item order), so that a pass over
// many of them streams a quarter of the bytes. The copy bounds each row's distance; rows
// that may rank among the nearest are scored exactly from their stored leaves, which the
// commit's pages keep in place. Other leaves, damaged ones included, are listed in
// `irregular` and scored from their stored values.
struct DenseLeaves {
  std::size_t dimensions = 0;
  std::vector<std::uint32_t> items;         // the item of each row, ascending
  std::vector<float> norms;                 // the stored norm of each row
  std::vector<float> scales;                // of each row's codes
  std::vector<float> coded_lengths;         // at least the length of scale × codes
  std::vector<float> slack;                 // of each row, for `bounds`
  std::vector<const std::uint8_t*> stored;  // each row's stored leaf
  std::unique_ptr<std::int8_t[]> codes;     // rows × dimensions
  std::vector<std::uint32_t> irregular;     // ascending
  std::vector<std::uint32_t> row_of;        // by item id (`kNoRow` for none) when ids are dense, else empty
  std::vector<std::uint64_t> row_items;     // a bit by item id for the items of the rows

  [[nodiscard]] const std::int8_t* row_codes(std::uint32_t row) const { return codes.get() + row * dimensions; }

  // The distance of `row` to `query` lies within the bounds.
  [[nodiscard]] DistanceBounds bounds(std::uint32_t row, const CodedQuery& query) const {
    // With the row's vector v = s·c + e and the query q = t·d + r, q·v = t·s·(d·c) + r·(s·c)
    // + q·e, and the exact distance's sum lies within γ|q||v| of q·v: the dot product below
    // lies within `width` of the exact one. Widened once more for the rounding of the
    // product and of `width`, both bounds are safe.
    const auto exact_codes = static_cast<float>(dot_product_int8(query.codes.data(), row_codes(row), dimensions));
    const float approximate = exact_codes * (query.scale * scales[row]);
    const float width = query.reach * slack[row] + query.residual * coded_lengths[row];
    const float guard = width * 1.0001f + std::fabs(approximate) * 0x1p-22f + 0x1p-100f;
    return {cosine_distance(approximate + guard, query.norm, norms[row]),
            cosine_distance(approximate - guard, query.norm, norms[row])};
  }
  // `row` scored exactly, as its stored leaf scores.
  [[nodiscard]] Neighbour exact(std::uint32_t row, std::span<const float> query, float query_norm) const {
    return stored_neighbour(items[row], Bytes(stored[row], kLeafHead + dimensions * sizeof(float)), query, query_norm);
  }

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

// Copies the f32 `vector` of `dimensions` components into `codes` with `scale`, and its
// coded length; gives what the copy adds to the query's length in the bound on a dot
// product, |v − s·c| + 2γ|v| (twice the rounding of the exact sum, for safety), rounded up,
// or ∞ for a vector that is not finite.
float copy_in_codes(const std::uint8_t* vector, std::size_t dimensions, std::int8_t* codes, float& scale,
                    float& coded_length) {
  auto component = [&](std::size_t i) { return read_f32_le(vector + i * sizeof(float)); };
  scale = code_scale(dimensions, component);
  if (std::isnan(scale)) {
    std::fill_n(codes, dimensions, std::int8_t{0});
    scale = 0;
    coded_length = 0;
    return std::numeric_limits<float>::infinity();
  }
  double apart = 0, length = 0, copy_length = 0;
  for (std::size_t i = 0; i < dimensions; ++i) {
    const float x = component(i);
    const float code = code_of(x, scale);
    codes[i] = static_cast<std::int8_t>(code);
    const double y = double{scale} * code;
    apart += (x - y) * (x - y);
    length += double{x} * x;
    copy_length += y * y;
  }
  coded_length = rounded_up(std::sqrt(copy_length));
  const double rounding = std::ldexp(static_cast<double>(dimensions), -24);
  const double gamma = rounding < 0.5 ? rounding / (1 - rounding) : std::numeric_limits<double>::infinity();
  return rounded_up(std::sqrt(apart) + 2 * gamma * std::sqrt(length));
}

// Ids are looked up in a table by id while it takes at most this many entries per row.
constexpr std::size_t kRowTableSpread = 4;

// `stop_point()` is called while walking, and may throw to end the copy.
template <typename StopPoint>
DenseLeaves copy_leaves(const lmdb::Txn& txn, lmdb::Dbi database, std::uint16_t index, std::size_t dimensions,
                        const StopPoint& stop_point) {
  DenseLeaves dense;
  dense.dimensions = dimensions;
  const std::size_t regular_size = kLeafHead + dimensions * sizeof(float);
  for_each_with_prefix(txn, database, index, NodeMode::Item, [&](const IndexKey& key, Bytes value) {
    stop_point();
    // A negative norm would turn the bounds around: such a leaf is scored as stored.
    if (value.size() == regular_size && value[0] == static_cast<std::uint8_t>(NodeTag::Leaf) &&
        !(read_f32_le(value.data() + 1) < 0)) {
      dense.items.push_back(key.item);
      dense.stored.push_back(value.data());
    } else {
      dense.irregular.push_back(key.item);
    }
  });
  const std::size_t rows = dense.stored.size();
  dense.norms.resize(rows);
  dense.scales.resize(rows);
  dense.coded_lengths.resize(rows);
  dense.slack.resize(rows);
  dense.codes = std::make_unique_for_overwrite<std::int8_t[]>(rows * dimensions);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, kScoreBlock), [&](const auto& range) {
      stop_point();
      for (std::size_t row = range.begin(); row < range.end(); ++row) {
        dense.norms[row] = read_f32_le(dense.stored[row] + 1);
        dense.slack[row] = copy_in_codes(dense.stored[row] + kLeafHead, dimensions, dense.codes.get() + row * dimensions,
                                         dense.scales[row], dense.coded_lengths[row]);
      }
    });
  });
  if (rows > 0 && dense.items.back() / kRowTableSpread < rows) {
    dense.row_of.assign(std::size_t{dense.items.back()} + 1, kNoRow);
    for (std::uint32_t row = 0; row < rows; ++row) dense.row_of[dense.items[row]] = row;
  }
  dense.row_items.assign(rows > 0 ? std::size_t{dense.items.back()} / 64 + 1 : 0, 0);
  for (std::uint32_t item : dense.items) dense.row_items[item / 64] |= std::uint64_t{1} << (item % 64);
  return dense;
}

// A copied tree node.
struct CopiedNode {
  bool read = false;    // false for an id no node is stored under
  bool decodes = true;  // false for a damaged node, which fails the queries that meet it
  Bytes stored;         // a damaged node's value
  internal::TreeNode node;
};

// The node `stored` holds, a split's normal borrowed from it; an item set's ids are appended
// to `set_items`, for the caller to point `items` at.
internal::TreeNode tree_node_of(Bytes stored, std::vector<std::uint32_t>& set_items) {
  Node node = decode_node(stored);
  if (auto* split = std::get_if<SplitNode>(&node)) {
    return {.tag = NodeTag::Split, .left = split->left, .right = split->right, .normal = split->normal};
  }
  if (auto* set = std::get_if<ItemSetNode>(&node)) {
    const std::size_t begin = set_items.size();
    set_items.resize(begin + set->items.cardinality());
    set->items.toUint32Array(set_items.data() + begin);
    return {.tag = NodeTag::ItemSet};
  }
  return {};
}

// The tree nodes of one index by id up to `most` ids, read in one walk, with the ids of
// every item set.
struct TreeNodes {
  std::vector<CopiedNode> by_id;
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
      nodes.by_id[id] = {.read = true, .node = tree_node_of(value, nodes.set_items)};
    } catch (const Error&) {
      nodes.by_id[id] = {.read = true, .decodes = false, .stored = value};
    }
    if (nodes.by_id[id].node.tag == NodeTag::ItemSet) set_starts.emplace_back(id, start);
  }
  for (std::size_t i = 0; i < set_starts.size(); ++i) {
    const auto [id, start] = set_starts[i];
    const std::size_t end = i + 1 < set_starts.size() ? set_starts[i + 1].second : nodes.set_items.size();
    nodes.by_id[id].node.items = std::span<const std::uint32_t>(nodes.set_items).subspan(start, end - start);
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

  internal::TreeNodeReads reads;
  reads.owned = [&](std::uint32_t id, std::vector<std::uint32_t>& ids) {
    auto stored = txn.get(database_, key_bytes(encode_key({index_, NodeMode::Tree, id})));
    if (!stored) throw Error::missing_key(index_, NodeMode::Tree, id);
    internal::TreeNode node = tree_node_of(*stored, ids);
    node.items = ids;
    return node;
  };
  if (memory_->copies) {
    reads.shared = [nodes = std::span<const CopiedNode>(memory_->copies->tree_nodes.by_id)](
                       std::uint32_t id) -> const internal::TreeNode* {
      if (id >= nodes.size() || !nodes[id].read) return nullptr;
      if (!nodes[id].decodes) {
        std::vector<std::uint32_t> ids;
        (void)tree_node_of(nodes[id].stored, ids);  // throws as the stored node does
        return nullptr;
      }
      return &nodes[id].node;
    };
  }

  // A budget of a candidate per item or more marks most items: every row of the copied
  // leaves is then bounded on the pool while the trees are descended, each block of rows
  // keeping its `count` lowest upper bounds.
  const bool bound_every_row = copied_leaves && budget >= items_.cardinality();
  const std::optional<CodedQuery> coded_query =
      copied_leaves ? std::optional<CodedQuery>(std::in_place, query, query_norm) : std::nullopt;
  std::vector<DistanceBounds> row_bounds(bound_every_row ? copied_leaves->items.size() : 0);
  std::vector<Neighbour> lowest_highs_of_blocks;  // rows by their upper bounds

  // Every tree holds each item once, so no query meets more candidates than this.
  const std::uint64_t in_trees = std::uint64_t{items_.cardinality()} * roots_.size();
  const internal::CandidateSet none(items_.maximum(),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(budget, in_trees)));
  std::optional<internal::CandidateSet> met;
  // Isolated: a thread waiting here must not take up another query of the same reader.
  tbb::this_task_arena::isolate([&] {
    tbb::task_group bounding;
    if (bound_every_row) {
      bounding.run([&] {
        std::size_t bounded = 0;
        nearest_of(
            row_bounds.size(),
            [&](std::size_t row, std::size_t, NearestKept& found) -> std::size_t {
              row_bounds[row] = copied_leaves->bounds(static_cast<std::uint32_t>(row), *coded_query);
              found.offer({static_cast<std::uint32_t>(row), row_bounds[row].high});
              return 1;
            },
            count, lowest_highs_of_blocks, bounded);
      });
    }
    try {
      met.emplace(internal::descend(roots_, query, budget, reads, none));
    } catch (...) {
      bounding.wait();
      throw;
    }
    bounding.wait();
  });
  internal::CandidateSet& distinct = *met;
  if (distinct.added() == 0) return {};
  distinct.close();

  std::size_t scored = 0;
  std::vector<Neighbour> nearest;
  if (!copied_leaves) {
    // No copy of the leaves: each candidate's stored leaf is looked up, in ascending id order,
    // so that the query reads only the leaves its budget reached.
    std::vector<StoredLeaf> wanted;
    wanted.reserve(distinct.size());
    std::optional<std::uint32_t> missing;
    for (std::uint32_t id : distinct.ids()) {
      if (auto stored = txn.get(database_, key_bytes(encode_key({index_, NodeMode::Item, id})))) {
        wanted.push_back({id, *stored});
      } else if (!missing) {
        missing = id;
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
    if (missing) throw Error::missing_key(index_, NodeMode::Item, *missing);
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
  // The candidates' rows, with bounds on their distances: every row, taking the candidates
  // among them, when every row is bounded; else the list of the candidates' rows.
  std::vector<std::uint32_t> candidate_rows;
  std::vector<Neighbour> lowest_highs;  // of candidates
  if (bound_every_row) {
    scored += distinct.count_within(leaves.row_items);
    for (const Neighbour& bounded : lowest_highs_of_blocks) {
      if (distinct.contains(leaves.items[bounded.item])) lowest_highs.push_back(bounded);
    }
  } else {
    candidate_rows.reserve(distinct.size());
    for (std::uint32_t id : distinct.ids()) {
      if (const std::uint32_t row = leaves.row(id); row != kNoRow) candidate_rows.push_back(row);
    }
    scored += candidate_rows.size();
    row_bounds.resize(candidate_rows.size());
    std::size_t bounded = 0;
    nearest_of(
        candidate_rows.size(),
        [&](std::size_t i, std::size_t end, NearestKept& found) -> std::size_t {
          if (i + kPrefetchAhead < end) prefetch(leaves.row_codes(candidate_rows[i + kPrefetchAhead]), leaves.dimensions);
          row_bounds[i] = leaves.bounds(candidate_rows[i], *coded_query);
          found.offer({candidate_rows[i], row_bounds[i].high});
          return 1;
        },
        count, lowest_highs, bounded);
  }
  // No row whose lower bound lies above the `count`-th lowest upper bound can be among the
  // nearest `count`: the others are scored exactly.
  float threshold = std::numeric_limits<float>::infinity();
  if (lowest_highs.size() >= count) {
    const auto last = lowest_highs.begin() + static_cast<std::ptrdiff_t>(count - 1);
    std::nth_element(lowest_highs.begin(), last, lowest_highs.end(), nearer);
    if (!std::isnan(last->distance)) threshold = last->distance;
  }
  std::vector<std::uint32_t> contenders;
  for (std::size_t spot = 0; spot < row_bounds.size(); ++spot) {
    if (row_bounds[spot].low > threshold) continue;
    if (!bound_every_row) {
      contenders.push_back(candidate_rows[spot]);
    } else if (distinct.contains(leaves.items[spot])) {
      contenders.push_back(static_cast<std::uint32_t>(spot));
    }
  }
  std::size_t rescored = 0;
  nearest_of(
      contenders.size(),
      [&](std::size_t i, std::size_t end, NearestKept& found) -> std::size_t {
        if (i + kPrefetchAhead < end) {
          prefetch(leaves.stored[contenders[i + kPrefetchAhead]], kLeafHead + leaves.dimensions * sizeof(float));
        }
        found.offer(leaves.exact(contenders[i], query, query_norm));
        return 1;
      },
      count, nearest, rescored, kRescoreBlock);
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
