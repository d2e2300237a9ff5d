#include "bosquet/reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <queue>

#include "bosquet/distance.h"
#include "bosquet/error.h"
#include "bosquet/key.h"
#include "bosquet/metadata.h"
#include "bosquet/node.h"
#include "bosquet/prefix_scan.h"

namespace bosquet {
namespace {

constexpr std::size_t kCandidatesPerResultAndTree = 15;
// Candidates are read by one walk over all leaves once they are at least 1/16 of the items:
// a forward walk costs about a sixteenth of a tree lookup per leaf.
constexpr std::size_t kScanFraction = 16;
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

}  // namespace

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

  const std::size_t per_result = roots_.size() * kCandidatesPerResultAndTree;
  const std::size_t budget = per_result == 0 || count <= std::numeric_limits<std::size_t>::max() / per_result
                                 ? count * per_result
                                 : std::numeric_limits<std::size_t>::max();
  std::vector<QueueEntry> storage;
  storage.reserve(roots_.size() + static_cast<std::size_t>(std::bit_width(items_.cardinality()) - 1));
  std::priority_queue<QueueEntry, std::vector<QueueEntry>, LowerPriority> queue(LowerPriority{}, std::move(storage));
  for (std::uint32_t root : roots_) queue.push({std::numeric_limits<float>::infinity(), NodeId::tree(root)});

  std::vector<std::uint32_t> candidates;
  while (candidates.size() < budget && !queue.empty()) {
    const QueueEntry top = queue.top();
    queue.pop();
    auto stored = txn.get(database_, key_bytes(encode_key({index_, top.node.mode, top.node.item})));
    if (!stored) throw Error::missing_key(index_, top.node.mode, top.node.item);
    Node node = decode_node(*stored);
    if (std::holds_alternative<LeafNode>(node)) {
      candidates.push_back(top.node.item);
    } else if (auto* set = std::get_if<ItemSetNode>(&node)) {
      std::size_t start = candidates.size();
      candidates.resize(start + set->items.cardinality());
      set->items.toUint32Array(candidates.data() + start);
    } else {
      const auto& split = std::get<SplitNode>(node);
      float margin =
          dot_product(split.normal.data(), query.data(), std::min<std::size_t>(split.normal.size(), query.size()));
      queue.push({std::min(-margin, top.priority), split.left});
      queue.push({std::min(margin, top.priority), split.right});
    }
  }

  if (candidates.empty()) return {};
  candidates = bitmap_ids(bitmap_of(candidates));  // ascending, each id once

  std::vector<Neighbour> scored;
  scored.reserve(candidates.size());
  auto score = [&](std::uint32_t item, Bytes value) {
    LeafNode leaf = decode_leaf(value);
    float dot = dot_product(query.data(), leaf.vector.data(), std::min(query.size(), leaf.vector.size()));
    scored.push_back({item, cosine_distance(dot, query_norm, leaf.norm)});
  };
  if (candidates.size() * kScanFraction >= items_.cardinality()) {
    // Many candidates: one forward walk over the leaves beats a tree lookup per candidate.
    lmdb::Cursor cursor(txn, database_);
    const KeyBytes first = encode_key({index_, NodeMode::Item, candidates.front()});
    auto next = candidates.begin();
    for (auto entry = cursor.seek(key_bytes(first));
         entry && next != candidates.end() && has_key_prefix(entry->key, first); entry = cursor.next()) {
      const std::uint32_t item = decode_key(entry->key).item;
      if (item < *next) continue;
      if (item > *next) break;
      score(item, entry->value);
      ++next;
    }
    if (next != candidates.end()) throw Error::missing_key(index_, NodeMode::Item, *next);
  } else {
    // Look every leaf up first, then score them while the next leaves are being fetched
    // into the cache: the vectors are scattered over the memory map.
    std::vector<Bytes> leaves;
    leaves.reserve(candidates.size());
    for (std::uint32_t item : candidates) {
      auto stored = txn.get(database_, key_bytes(encode_key({index_, NodeMode::Item, item})));
      if (!stored) throw Error::missing_key(index_, NodeMode::Item, item);
      leaves.push_back(*stored);
    }
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      if (i + kPrefetchAhead < leaves.size()) {
        const Bytes ahead = leaves[i + kPrefetchAhead];
        for (std::size_t offset = 0; offset < ahead.size(); offset += 64) __builtin_prefetch(ahead.data() + offset);
      }
      score(candidates[i], leaves[i]);
    }
  }
  const std::size_t keep = std::min(count, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(), nearer);
  scored.resize(keep);
  return scored;
}

}  // namespace bosquet
