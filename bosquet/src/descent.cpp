#include "bosquet/internal/descent.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "bosquet/distance.h"

namespace bosquet::internal {

CandidateSet::CandidateSet(std::uint32_t highest_item, std::size_t most_candidates) {
  const std::size_t words = std::size_t{highest_item} / 64 + 1;
  if (words <= most_candidates) bits_.assign(words, 0);
}

void CandidateSet::add_all(std::span<const std::uint32_t> ids) {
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

void CandidateSet::absorb(const CandidateSet& other) {
  for (std::size_t w = 0; w < bits_.size(); ++w) bits_[w] |= other.bits_[w];
  others_.insert(others_.end(), other.others_.begin(), other.others_.end());
  added_ += other.added_;
}

void CandidateSet::close() {
  std::sort(others_.begin(), others_.end());
  others_.erase(std::unique(others_.begin(), others_.end()), others_.end());
  size_ = others_.size();
  for (std::uint64_t word : bits_) size_ += static_cast<std::size_t>(std::popcount(word));
}

std::size_t CandidateSet::count_within(std::span<const std::uint64_t> bits) const {
  std::size_t count = 0;
  for (std::size_t w = 0; w < std::min(bits_.size(), bits.size()); ++w) {
    count += static_cast<std::size_t>(std::popcount(bits_[w] & bits[w]));
  }
  for (std::uint32_t id : others_) count += id / 64 < bits.size() && (bits[id / 64] >> (id % 64) & 1) != 0;
  return count;
}

bool CandidateSet::contains_other(std::uint32_t id) const {
  return std::binary_search(others_.begin(), others_.end(), id);
}

std::vector<std::uint32_t> CandidateSet::ids() const {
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

namespace {

// How many taken nodes ahead of the merged one are fetched into the cache.
constexpr std::size_t kMergeAhead = 4;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct QueueEntry {
  float priority;
  NodeId node;
};

// Where a priority ranks: a NaN below everything.
float rank_of(float priority) {
  return std::isnan(priority) ? -kInfinity : priority;
}

// Largest priority first, then the larger node id.
bool ranks_lower(const QueueEntry& a, const QueueEntry& b) {
  const float pa = rank_of(a.priority), pb = rank_of(b.priority);
  if (pa != pb) return pa < pb;
  return a.node < b.node;
}
constexpr auto kRanksLower = [](const QueueEntry& a, const QueueEntry& b) { return ranks_lower(a, b); };

// A node a tree's walk took from its queue, and the ids it met there.
struct Taken {
  QueueEntry entry;
  std::span<const std::uint32_t> items;  // an item set's ids
  std::uint32_t met = 0;                 // 1 for a leaf (the entry's own id), the set's size, 0 for a split
};

// The walk of one tree with a queue of its own, in the order the shared queue takes its nodes.
// Walks of several trees are made at once on the pool: each on cache lines of its own.
class alignas(64) TreeWalk {
 public:
  explicit TreeWalk(std::uint32_t root) : queue_{{kInfinity, NodeId::tree(root)}} {}

  // Takes nodes until `quota` more ids are met.
  void walk_for(std::size_t quota, std::span<const float> query, const TreeNodeReads& reads, bool on_pool) {
    const std::size_t target = met_ + std::min(quota, std::numeric_limits<std::size_t>::max() - met_);
    walk_while([&] { return met_ < target; }, query, reads, on_pool);
  }
  // Takes every node that ranks at least `floor`.
  void walk_down_to(float floor, std::span<const float> query, const TreeNodeReads& reads, bool on_pool) {
    walk_while([&] { return rank_of(queue_.front().priority) >= floor; }, query, reads, on_pool);
  }
  // Takes the next node, on the calling thread.
  void walk_one(std::span<const float> query, const TreeNodeReads& reads) {
    bool first = true;
    walk_while([&] { return std::exchange(first, false); }, query, reads, false);
  }

  // The next node to take, or null when there is none: the queue is empty, or a read failed.
  [[nodiscard]] const QueueEntry* next() const { return fault_ || queue_.empty() ? nullptr : &queue_.front(); }
  [[nodiscard]] const std::vector<Taken>& taken() const { return taken_; }
  [[nodiscard]] const std::exception_ptr& fault() const { return fault_; }  // of the last node taken
  // Whether the last walk on the pool stopped before a node only `owned` reads.
  [[nodiscard]] bool waits_for_owner() const { return waits_for_owner_; }

 private:
  template <typename GoOn>
  void walk_while(const GoOn& go_on, std::span<const float> query, const TreeNodeReads& reads, bool on_pool) {
    waits_for_owner_ = false;
    while (!fault_ && !queue_.empty() && go_on()) {
      const QueueEntry top = queue_.front();
      if (top.node.mode == NodeMode::Item) {
        take({}, 1);
        continue;
      }
      TreeNode owned;
      const TreeNode* node = nullptr;
      try {
        if (reads.shared) node = reads.shared(top.node.item);
        if (!node) {
          if (on_pool) {
            waits_for_owner_ = true;
            return;
          }
          owned = reads.owned(top.node.item, owned_ids_.emplace_back());
          node = &owned;
        }
      } catch (...) {
        take({}, 0);
        fault_ = std::current_exception();
        return;
      }
      switch (node->tag) {
        case NodeTag::Leaf: take({}, 1); break;
        case NodeTag::ItemSet: take(node->items, static_cast<std::uint32_t>(node->items.size())); break;
        case NodeTag::Split: {
          take({}, 0);
          const float margin = dot_product(node->normal.data(), query.data(),
                                           std::min<std::size_t>(node->normal.size(), query.size()));
          push({std::min(-margin, top.priority), node->left});
          push({std::min(margin, top.priority), node->right});
          break;
        }
      }
    }
  }

  // Takes the queue's first node, which met `met` ids.
  void take(std::span<const std::uint32_t> items, std::uint32_t met) {
    std::pop_heap(queue_.begin(), queue_.end(), kRanksLower);
    taken_.push_back({queue_.back(), items, met});
    queue_.pop_back();
    met_ += met;
  }
  void push(const QueueEntry& entry) {
    queue_.push_back(entry);
    std::push_heap(queue_.begin(), queue_.end(), kRanksLower);
  }

  std::vector<QueueEntry> queue_;  // a heap, highest rank first
  std::vector<Taken> taken_;
  std::vector<std::vector<std::uint32_t>> owned_ids_;  // of item sets `owned` read; their buffers stay put
  std::exception_ptr fault_;
  std::size_t met_ = 0;
  bool waits_for_owner_ = false;
};

// The walks' taken nodes in the order of the shared queue.
class Merge {
 public:
  explicit Merge(const std::vector<TreeWalk>& walks) : walks_(walks), merged_(walks.size(), 0) {
    for (std::uint32_t w = 0; w < walks.size(); ++w) push_head(w);
  }

  // Merges until `budget` ids are met or every walk is merged: false when the next node
  // is one its tree has not taken yet. Rethrows a merged node's fault.
  bool run(std::size_t budget) {
    while (met_ < budget && !heads_.empty()) {
      const std::uint32_t w = heads_.front().walk;
      const TreeWalk& walk = walks_[w];
      // The walk's nodes are merged while they rank above every other walk's next node.
      const QueueEntry* runner_up = nullptr;
      for (std::size_t child : {1, 2}) {
        if (child < heads_.size() && (!runner_up || ranks_lower(*runner_up, heads_[child].entry))) {
          runner_up = &heads_[child].entry;
        }
      }
      const QueueEntry* head = nullptr;
      do {
        if (merged_[w] == walk.taken().size()) {
          heads_.front().entry = *walk.next();  // ranks above the runner-up: the heap holds
          return false;
        }
        const Taken& taken = walk.taken()[merged_[w]++];
        // The tree's next nodes, taken on another thread, are fetched meanwhile.
        __builtin_prefetch(&taken + kMergeAhead);
        if (walk.fault() && merged_[w] == walk.taken().size()) std::rethrow_exception(walk.fault());
        met_ += taken.met;
        head = merged_[w] < walk.taken().size() ? &walk.taken()[merged_[w]].entry : walk.next();
      } while (met_ < budget && head && (!runner_up || ranks_lower(*runner_up, *head)));
      std::pop_heap(heads_.begin(), heads_.end(), kHeadRanksLower);
      heads_.pop_back();
      if (head) push(*head, w);
    }
    return true;
  }

  [[nodiscard]] std::size_t met() const { return met_; }
  // How many of each walk's taken nodes are merged.
  [[nodiscard]] const std::vector<std::size_t>& merged() const { return merged_; }
  // The node the merge waits for, after `run` gave false, and its walk.
  [[nodiscard]] const QueueEntry& waiting_for() const { return heads_.front().entry; }
  [[nodiscard]] std::uint32_t waiting_walk() const { return heads_.front().walk; }

 private:
  struct Head {
    QueueEntry entry;
    std::uint32_t walk;
  };
  static constexpr auto kHeadRanksLower = [](const Head& a, const Head& b) { return ranks_lower(a.entry, b.entry); };

  // A walk's next node: its next taken one, else the next its tree would take. Taking a
  // node leaves the head as it was.
  void push_head(std::uint32_t w) {
    const TreeWalk& walk = walks_[w];
    const QueueEntry* head = merged_[w] < walk.taken().size() ? &walk.taken()[merged_[w]].entry : walk.next();
    if (head) push(*head, w);
  }
  void push(const QueueEntry& head, std::uint32_t w) {
    heads_.push_back({head, w});
    std::push_heap(heads_.begin(), heads_.end(), kHeadRanksLower);
  }

  const std::vector<TreeWalk>& walks_;
  std::vector<std::size_t> merged_;
  std::vector<Head> heads_;
  std::size_t met_ = 0;
};

// The highest rank down to which the taken but unmerged nodes of every walk meet `still` ids,
// or -∞ when they meet fewer (then `short_by` says by how many).
float floor_meeting(const std::vector<TreeWalk>& walks, const Merge& merge, std::size_t still, std::size_t& short_by) {
  std::vector<std::pair<float, std::uint32_t>> ahead;  // rank, ids met
  for (std::size_t w = 0; w < walks.size(); ++w) {
    const auto& taken = walks[w].taken();
    for (std::size_t i = merge.merged()[w]; i < taken.size(); ++i) {
      if (taken[i].met > 0) ahead.emplace_back(rank_of(taken[i].entry.priority), taken[i].met);
    }
  }
  std::sort(ahead.begin(), ahead.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::size_t met = 0;
  for (const auto& [rank, ids] : ahead) {
    met += ids;
    if (met >= still) {
      short_by = 0;
      return rank;
    }
  }
  short_by = still - met;
  return -kInfinity;
}

// Where the trees' walks are likely to meet the budget: the median rank of the next nodes of
// the trees that have any.
float likely_floor(const std::vector<TreeWalk>& walks) {
  std::vector<float> next;
  for (const TreeWalk& walk : walks) {
    if (const QueueEntry* entry = walk.next()) next.push_back(rank_of(entry->priority));
  }
  if (next.empty()) return -kInfinity;
  const auto middle = next.begin() + static_cast<std::ptrdiff_t>(next.size() / 2);
  std::nth_element(next.begin(), middle, next.end());
  return *middle;
}

}  // namespace

CandidateSet descend(std::span<const std::uint32_t> roots, std::span<const float> query, std::size_t budget,
                     const TreeNodeReads& reads, const CandidateSet& empty) {
  std::vector<TreeWalk> walks(roots.begin(), roots.end());
  const bool on_pool = static_cast<bool>(reads.shared);
  // Walks every tree on the pool, then those that stopped for a node only the calling thread
  // reads.
  auto round = [&](const auto& walk) {
    tbb::parallel_for(std::size_t{0}, walks.size(), [&](std::size_t w) { walk(walks[w], true); });
    for (TreeWalk& tree : walks) {
      if (tree.waits_for_owner()) walk(tree, false);
    }
  };
  CandidateSet met = empty;
  // Isolated: a thread waiting here must not take up another query of the same reader.
  tbb::this_task_arena::isolate([&] {
    if (walks.empty()) return;
    Merge merge(walks);
    if (!on_pool) {
      // On the calling thread alone, each tree takes its next node when the merge needs it.
      while (!merge.run(budget)) walks[merge.waiting_walk()].walk_one(query, reads);
    } else {
      // First each tree's share of the budget. Each time the merge then waits for a node not
      // yet taken, every tree down to the higher of two ranks: the median of the trees' next
      // nodes, and the rank at which the nodes taken but not merged meet the rest of the
      // budget; when they cannot, a further share.
      const std::size_t share = budget / walks.size() + (budget % walks.size() != 0);
      round([&](TreeWalk& tree, bool pool) { tree.walk_for(share, query, reads, pool); });
      while (!merge.run(budget)) {
        std::size_t short_by = 0;
        const float floor = floor_meeting(walks, merge, budget - merge.met(), short_by);
        if (short_by == 0) {
          const float down_to =
              std::min(std::max(floor, likely_floor(walks)), rank_of(merge.waiting_for().priority));
          round([&](TreeWalk& tree, bool pool) { tree.walk_down_to(down_to, query, reads, pool); });
        } else {
          const auto walking = static_cast<std::size_t>(
              std::count_if(walks.begin(), walks.end(), [](const TreeWalk& tree) { return tree.next() != nullptr; }));
          const std::size_t more = short_by / walking + (short_by % walking != 0);
          round([&](TreeWalk& tree, bool pool) { tree.walk_for(more, query, reads, pool); });
        }
      }
    }

    // Marks the merged nodes' ids, a run of trees per thread.
    const std::size_t runs =
        on_pool ? std::min<std::size_t>(walks.size(), static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()))
                : 1;
    std::vector<CandidateSet> marked(runs, empty);
    auto mark_run = [&](std::size_t run) {
      CandidateSet& into = marked[run];
      for (std::size_t w = run * walks.size() / runs; w < (run + 1) * walks.size() / runs; ++w) {
        const auto& taken = walks[w].taken();
        for (std::size_t i = 0; i < merge.merged()[w]; ++i) {
          if (!taken[i].items.empty()) {
            into.add_all(taken[i].items);
          } else if (taken[i].met == 1) {
            into.add(taken[i].entry.node.item);
          }
        }
      }
    };
    if (on_pool) {
      tbb::parallel_for(std::size_t{0}, runs, mark_run);
    } else {
      mark_run(0);
    }
    met = std::move(marked.front());
    for (std::size_t run = 1; run < runs; ++run) met.absorb(marked[run]);
  });
  return met;
}

}  // namespace bosquet::internal
