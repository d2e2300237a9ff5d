// The descent of a query through every tree of a forest, gathering candidate ids. It meets
// the nodes in the order one queue over all trees would: roots first at +∞ in stored order;
// a split's children at the smaller of the split's priority and the query's margin on its
// normal (negated for the left child); the largest priority first, then the larger node id;
// until `budget` ids are met, repeats included.
//
// Each tree is walked with a queue of its own: the shared queue's next node is always the
// next node of the tree whose next node ranks highest, so the trees' walks are merged in
// that order. Where their nodes can be read from any thread, the trees are walked on the
// oneTBB pool a stretch at a time and the merge takes what it needs, dropping what a tree
// walked beyond it; else each tree takes its next node when the merge needs it. A node that
// cannot be read fails the descent only when the merge reaches it.
//
//   CandidateSet met = descend(roots, query, budget, reads, CandidateSet(highest_item, most));
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "bosquet/node.h"
#include "bosquet/node_id.h"
#include "bosquet/unaligned_vector.h"

namespace bosquet::internal {

// A tree node as the descent needs it; a split's normal and an item set's ids are borrowed.
struct TreeNode {
  NodeTag tag = NodeTag::Leaf;
  NodeId left, right;                    // a split's children
  UnalignedVector normal;                // a split's normal
  std::span<const std::uint32_t> items;  // an item set's ids
};

// How the descent reads the node stored under (Tree, id). `shared` gives it where any thread
// may read it, or null where only `owned` can; `owned` reads it on the calling thread, with
// an item set's ids into `ids`, which the node then spans. Both throw for a node that is not
// stored or does not decode. Without `shared`, every tree is walked on the calling thread.
struct TreeNodeReads {
  std::function<const TreeNode*(std::uint32_t id)> shared;
  std::function<TreeNode(std::uint32_t id, std::vector<std::uint32_t>& ids)> owned;
};

// The distinct ids met by one query. Ids up to the highest item are marked in a bit array
// when it is no larger than the candidates can be; other ids are listed, then sorted.
class CandidateSet {
 public:
  CandidateSet(std::uint32_t highest_item, std::size_t most_candidates);

  void add(std::uint32_t id) {
    ++added_;
    if (id / 64 < bits_.size()) {
      bits_[id / 64] |= std::uint64_t{1} << (id % 64);
    } else {
      others_.push_back(id);
    }
  }
  void add_all(std::span<const std::uint32_t> ids);
  // Adds what `other`, made alike, holds.
  void absorb(const CandidateSet& other);
  // How many ids were added, repeats included.
  [[nodiscard]] std::size_t added() const { return added_; }

  // Counts the distinct ids; called once, after the last `add`.
  void close();

  [[nodiscard]] bool contains(std::uint32_t id) const {
    if (id / 64 < bits_.size()) return (bits_[id / 64] >> (id % 64) & 1) != 0;
    return contains_other(id);
  }
  [[nodiscard]] std::size_t size() const { return size_; }
  // How many of the ids have their bit set in `bits` (a bit array by id); after `close`.
  [[nodiscard]] std::size_t count_within(std::span<const std::uint64_t> bits) const;
  // Each id once, ascending.
  [[nodiscard]] std::vector<std::uint32_t> ids() const;

 private:
  [[nodiscard]] bool contains_other(std::uint32_t id) const;

  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> others_;
  std::size_t size_ = 0;
  std::size_t added_ = 0;
};

// The candidates that the trees under `roots` give `query` within `budget`, added to `empty`
// (a set without ids, copied for each thread that marks). Rethrows what a read threw for a
// node the merge reached.
[[nodiscard]] CandidateSet descend(std::span<const std::uint32_t> roots, std::span<const float> query,
                                   std::size_t budget, const TreeNodeReads& reads, const CandidateSet& empty);

}  // namespace bosquet::internal
