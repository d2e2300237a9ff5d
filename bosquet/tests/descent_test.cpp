#include "bosquet/internal/descent.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <queue>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "bosquet/distance.h"

namespace bosquet::internal {
namespace {

// A forest in memory. Nodes listed in `damaged` throw when read; those in `owned_only` are
// given only by the reads of the calling thread.
struct Forest {
  std::vector<TreeNode> nodes;  // by id
  std::vector<std::uint32_t> roots;
  std::set<std::uint32_t> damaged, owned_only;
  std::vector<ByteBuffer> normals;
  std::vector<std::vector<std::uint32_t>> sets;
};

struct ForestShape {
  std::size_t dimensions = 4;
  bool coarse = false;  // normals of -1, 0 and 1: many equal margins, so many equal priorities
  std::size_t items = 60;
};

// Random trees holding every item once each, their leaves item sets, single items or
// leaves stored under tree ids.
class ForestMaker {
 public:
  ForestMaker(const ForestShape& shape, std::uint64_t seed) : shape_(shape), random_(seed) {}

  Forest make(std::size_t trees) {
    Forest forest;
    forest.normals.reserve(shape_.items * trees);
    forest.sets.reserve(shape_.items * trees);
    for (std::size_t t = 0; t < trees; ++t) {
      std::vector<std::uint32_t> items(shape_.items);
      for (std::uint32_t i = 0; i < items.size(); ++i) items[i] = i;
      std::shuffle(items.begin(), items.end(), random_);
      forest.roots.push_back(subtree(forest, items).item);
    }
    return forest;
  }

 private:
  NodeId subtree(Forest& forest, std::span<const std::uint32_t> items) {
    const std::uint32_t id = static_cast<std::uint32_t>(forest.nodes.size());
    forest.nodes.emplace_back();
    if (items.size() == 1 && random_() % 2 == 0) {
      forest.nodes.pop_back();
      return NodeId::of_item(items.front());
    }
    if (items.size() == 1) {
      forest.nodes[id] = {.tag = NodeTag::Leaf};  // read as the tree id itself
      return NodeId::tree(id);
    }
    if (items.size() <= 5 && random_() % 3 != 0) {
      auto& ids = forest.sets.emplace_back(items.begin(), items.end());
      std::sort(ids.begin(), ids.end());
      forest.nodes[id] = {.tag = NodeTag::ItemSet, .items = ids};
      return NodeId::tree(id);
    }
    std::vector<float> normal(shape_.dimensions);
    std::normal_distribution<float> gauss;
    for (float& x : normal) x = shape_.coarse ? static_cast<float>(static_cast<int>(random_() % 3) - 1) : gauss(random_);
    const ByteBuffer& stored = forest.normals.emplace_back(vector_to_bytes(normal));
    const std::size_t cut = 1 + random_() % (items.size() - 1);
    const NodeId left = subtree(forest, items.first(cut));
    const NodeId right = subtree(forest, items.subspan(cut));
    forest.nodes[id] = {.tag = NodeTag::Split, .left = left, .right = right, .normal = UnalignedVector::decode(stored)};
    return NodeId::tree(id);
  }

  ForestShape shape_;
  std::mt19937_64 random_;
};

const TreeNode& read_node(const Forest& forest, std::uint32_t id) {
  if (forest.damaged.count(id) != 0) throw std::runtime_error(fmt::format("node {} is damaged", id));
  return forest.nodes.at(id);
}

// One queue over all trees, node by node, as the descent must behave.
CandidateSet shared_queue_descent(const Forest& forest, std::span<const float> query, std::size_t budget,
                                  CandidateSet met) {
  struct Entry {
    float priority;
    NodeId node;
  };
  auto lower = [](const Entry& a, const Entry& b) {
    const float pa = std::isnan(a.priority) ? -INFINITY : a.priority;
    const float pb = std::isnan(b.priority) ? -INFINITY : b.priority;
    return pa != pb ? pa < pb : a.node < b.node;
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(lower)> queue(lower);
  for (std::uint32_t root : forest.roots) queue.push({INFINITY, NodeId::tree(root)});
  while (met.added() < budget && !queue.empty()) {
    const Entry top = queue.top();
    queue.pop();
    if (top.node.mode == NodeMode::Item) {
      met.add(top.node.item);
      continue;
    }
    const TreeNode& node = read_node(forest, top.node.item);
    if (node.tag == NodeTag::Leaf) {
      met.add(top.node.item);
    } else if (node.tag == NodeTag::ItemSet) {
      met.add_all(node.items);
    } else {
      const float margin = dot_product(node.normal.data(), query.data(), std::min(node.normal.size(), query.size()));
      queue.push({std::min(-margin, top.priority), node.left});
      queue.push({std::min(margin, top.priority), node.right});
    }
  }
  return met;
}

// The reads the reader makes: any thread may take the nodes not marked `owned_only`;
// `owned` must run on the thread that called the descent.
struct CheckedReads {
  explicit CheckedReads(const Forest& forest, bool shared) {
    reads.owned = [&forest, this](std::uint32_t id, std::vector<std::uint32_t>& ids) {
      if (std::this_thread::get_id() != caller) owned_elsewhere = true;
      TreeNode node = read_node(forest, id);
      ids.assign(node.items.begin(), node.items.end());
      node.items = ids;
      return node;
    };
    if (shared) {
      reads.shared = [&forest](std::uint32_t id) -> const TreeNode* {
        if (forest.owned_only.count(id) != 0) return nullptr;
        return &read_node(forest, id);
      };
    }
  }

  TreeNodeReads reads;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> owned_elsewhere = false;
};

// What a descent gave: its ids with the count of ids met, or the text of what it threw.
std::string outcome(const std::function<CandidateSet()>& descent) {
  try {
    CandidateSet met = descent();
    met.close();
    return fmt::format("{} met: {}", met.added(), fmt::join(met.ids(), " "));
  } catch (const std::exception& e) {
    return std::string("threw: ") + e.what();
  }
}

std::vector<float> random_query(std::size_t dimensions, bool coarse, std::mt19937_64& random) {
  std::vector<float> query(dimensions);
  std::normal_distribution<float> gauss;
  for (float& x : query) x = coarse ? static_cast<float>(static_cast<int>(random() % 5) - 2) : gauss(random);
  return query;
}

// Every budget from one id to the whole forest, on the pool and on the calling thread alone,
// meets the ids the shared queue meets, with ties of priority (coarse normals), trees whose
// walks stop early or late, and nodes only the calling thread may read.
TEST(Descent, MeetsWhatOneQueueOverEveryTreeMeets) {
  for (bool coarse : {false, true}) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(fmt::format("coarse {} seed {}", coarse, seed));
      ForestMaker maker({.dimensions = 4, .coarse = coarse, .items = 40 + seed * 7}, seed);
      Forest forest = maker.make(1 + seed % 9);
      std::mt19937_64 random(seed);
      if (seed % 3 == 0) {
        for (std::uint32_t id = 0; id < forest.nodes.size(); id += 4) forest.owned_only.insert(id);
      }
      const std::vector<float> query = random_query(4, coarse, random);
      const std::size_t whole = forest.roots.size() * (40 + seed * 7);
      for (std::size_t budget : {std::size_t{1}, std::size_t{3}, std::size_t{17}, whole / 5, whole / 2, whole - 1,
                                 whole, std::numeric_limits<std::size_t>::max()}) {
        SCOPED_TRACE(budget);
        const CandidateSet none(static_cast<std::uint32_t>(40 + seed * 7), budget);
        const std::string expected = outcome([&] { return shared_queue_descent(forest, query, budget, none); });
        for (bool shared : {true, false}) {
          CheckedReads checked(forest, shared);
          EXPECT_EQ(outcome([&] { return descend(forest.roots, query, budget, checked.reads, none); }), expected);
          EXPECT_FALSE(checked.owned_elsewhere);
        }
      }
    }
  }
}

// A query with a NaN component gives NaN margins, which rank below every number; the
// descent still meets what the shared queue meets.
TEST(Descent, NaNPrioritiesRankLowest) {
  ForestMaker maker({.dimensions = 3, .items = 50}, 7);
  const Forest forest = maker.make(5);
  for (const std::vector<float>& query :
       {std::vector<float>{NAN, 1, 0}, std::vector<float>{NAN, NAN, NAN}, std::vector<float>{INFINITY, -1, 0}}) {
    for (std::size_t budget : {1, 20, 120, 251}) {
      SCOPED_TRACE(budget);
      const CandidateSet none(50, budget);
      CheckedReads checked(forest, true);
      EXPECT_EQ(outcome([&] { return descend(forest.roots, query, budget, checked.reads, none); }),
                outcome([&] { return shared_queue_descent(forest, query, budget, none); }));
    }
  }
}

// A node that cannot be read fails the descent only when the shared queue would reach it,
// however far a tree's walk went past the point where the budget ran out.
TEST(Descent, AnUnreadableNodeFailsOnlyTheDescentsThatReachIt) {
  bool failed = false, answered = false;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    ForestMaker maker({.dimensions = 4, .items = 80}, seed);
    Forest forest = maker.make(6);
    std::mt19937_64 random(seed + 100);
    for (int i = 0; i < 3; ++i) forest.damaged.insert(static_cast<std::uint32_t>(random() % forest.nodes.size()));
    const std::vector<float> query = random_query(4, false, random);
    for (std::size_t budget = 1; budget <= 480; budget += 7) {
      SCOPED_TRACE(budget);
      const CandidateSet none(80, budget);
      const std::string expected = outcome([&] { return shared_queue_descent(forest, query, budget, none); });
      (expected.starts_with("threw") ? failed : answered) = true;
      for (bool shared : {true, false}) {
        CheckedReads checked(forest, shared);
        EXPECT_EQ(outcome([&] { return descend(forest.roots, query, budget, checked.reads, none); }), expected);
      }
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(answered);
}

TEST(Descent, NoTreesMeetNothing) {
  const Forest forest;
  CheckedReads checked(forest, true);
  const CandidateSet none(10, 10);
  EXPECT_EQ(outcome([&] { return descend(forest.roots, std::vector<float>{1, 2}, 100, checked.reads, none); }),
            "0 met: ");
}

}  // namespace
}  // namespace bosquet::internal
