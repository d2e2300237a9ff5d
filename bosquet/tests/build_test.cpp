/*
 * Builds indexes in test databases and checks the stored result by reading it back through a new
 * transaction. The cases cover one item set, split trees, identical vectors, an emptied index,
 * repeatability, and builds that follow further changes or none. Most checks go through the shared
 * invariant check, whose list of problems must be empty, and then look at metadata or raw tree
 * nodes. Writes are committed before a read transaction opens, since LMDB readers see the last
 * committed state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "bosquet/key.h"
#include "bosquet/metadata.h"
#include "bosquet/node.h"
#include "bosquet/prefix_scan.h"
#include "bosquet/writer.h"
#include "invariants.h"
#include "test_index.h"

namespace bosquet {
namespace {

using testing::check_invariants;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::put_and_build;
using testing::random_vectors;
using testing::TestIndex;
using testing::tree_shape;

Bytes key_bytes(const KeyBytes& key) {
  return {key.data(), key.size()};
}

IndexMetadata read_metadata(const lmdb::Txn& txn, const TestIndex& index) {
  // The lookup result is dereferenced unchecked, so the index must have been built before.
  return decode_metadata(*txn.get(index.db, key_bytes(encode_key({0, NodeMode::Metadata, 0}))));
}

// The bytes are copied out, so the map stays usable after the transaction ends and the nodes are
// rewritten.
std::map<std::uint32_t, ByteBuffer> tree_nodes(const lmdb::Txn& txn, const TestIndex& index) {
  std::map<std::uint32_t, ByteBuffer> nodes;
  for_each_with_prefix(txn, index.db, 0, NodeMode::Tree, [&](const IndexKey& key, Bytes value) {
    nodes[key.item] = ByteBuffer(value.begin(), value.end());
  });
  return nodes;
}

struct BuildCase {
  const char* name;
  std::size_t dimensions;
  std::size_t count;
  // Makes all the vectors copies of the first, so that no hyperplane can separate them.
  bool identical;
};

class BuildShapes : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildShapes, EveryTreeHoldsEveryItemOnce) {
  const BuildCase& c = GetParam();
  std::vector<std::vector<float>> vectors = random_vectors(c.count, c.dimensions, 7);
  // The empty case has no first vector to copy, hence the substitute.
  if (c.identical) std::fill(vectors.begin(), vectors.end(), vectors.empty() ? std::vector<float>{} : vectors[0]);
  TestIndex index;
  put_and_build(index, c.dimensions, vectors, 11);

  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(check_invariants(txn, index.db, 0), IsEmpty());
  IndexMetadata metadata = read_metadata(txn, index);
  EXPECT_EQ(metadata.items.cardinality(), c.count);
  EXPECT_EQ(metadata.dimensions, c.dimensions);
  // Up to `dimensions` items fit one item set and no split is expected; beyond that a root must be
  // a split.
  if (c.count > c.dimensions) {
    // Trees are added until the tree nodes are at least as many as the items.
    EXPECT_GE(ids_with_prefix(txn, index.db, 0, NodeMode::Tree).size(), c.count);
    for (std::uint32_t root : metadata.roots) {
      auto node = decode_node(*txn.get(index.db, key_bytes(encode_key({0, NodeMode::Tree, root}))));
      ASSERT_TRUE(std::holds_alternative<SplitNode>(node));
      // Equal vectors give equal means, whose difference is the zero vector, and the items are
      // then divided by random draws.
      if (c.identical) {
        EXPECT_THAT(std::get<SplitNode>(node).normal.to_vec(), ::testing::Each(0.0f));
      }
    }
  }
}

// The sizes lie on both sides of the one-node limit: 300 items fit 384 dimensions, while 385
// exceed them by one. With 4 dimensions and 3000 items, item sets hold at most 4 ids, which makes
// the trees deep.
INSTANTIATE_TEST_SUITE_P(Sizes, BuildShapes,
                         ::testing::Values(BuildCase{"empty", 384, 0, false},
                                           BuildCase{"one_item_set", 384, 300, false},
                                           BuildCase{"split_trees", 384, 385, false},
                                           BuildCase{"identical", 384, 1000, true},
                                           BuildCase{"small_leaves", 4, 3000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With 300 items and room for 384, the build skips the allocator and writes its one node under id
// 0.
TEST(Build, SmallIndexIsOneItemSetUnderTreeZero) {
  TestIndex index;
  put_and_build(index, 384, random_vectors(300, 384, 1), 3);
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(read_metadata(txn, index).roots, ElementsAre(0));
  EXPECT_THAT(ids_with_prefix(txn, index.db, 0, NodeMode::Tree), ElementsAre(0));
  auto node = decode_node(*txn.get(index.db, key_bytes(encode_key({0, NodeMode::Tree, 0}))));
  EXPECT_EQ(std::get<ItemSetNode>(node).items.cardinality(), 300u);
}

// The first build leaves split trees, as 50 items exceed 4 dimensions, so the second has nodes to
// delete. With no items left it writes metadata with an empty root list.
TEST(Build, EmptyIndexDropsTreesAndMarks) {
  TestIndex index;
  put_and_build(index, 4, random_vectors(50, 4, 1), 3);
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    Writer writer(index.db, 0, 4);
    for (std::uint32_t i = 0; i < 50; ++i) ASSERT_TRUE(writer.remove_item(txn, i));
    Rng rng(5);
    writer.build(txn, rng);
    txn.commit();
  }
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(check_invariants(txn, index.db, 0), IsEmpty());
  EXPECT_THAT(read_metadata(txn, index).roots, IsEmpty());
  EXPECT_THAT(ids_with_prefix(txn, index.db, 0, NodeMode::Tree), IsEmpty());
}

// Just the first root is compared, by shape: how many trees grow, and which ids their nodes
// receive, depends on how the parallel workers interleave.
TEST(Build, SameSeedAndDataGiveTheSameFirstTree) {
  const auto vectors = random_vectors(2000, 8, 21);
  TestIndex a, b;
  put_and_build(a, 8, vectors, 99);
  put_and_build(b, 8, vectors, 99);
  lmdb::Txn ta = lmdb::Txn::begin_read(a.env), tb = lmdb::Txn::begin_read(b.env);
  std::string shape = tree_shape(ta, a.db, 0, read_metadata(ta, a).roots.front());
  EXPECT_EQ(shape, tree_shape(tb, b.db, 0, read_metadata(tb, b).roots.front()));
  EXPECT_NE(shape.find('('), std::string::npos);
}

// Builds again without changes: growth may add a tree and trimming may drop the oldest,
// but every tree node that stays is left byte for byte as it was.
void expect_rebuild_keeps_surviving_nodes(TestIndex& index, std::size_t dimensions, std::uint64_t seed) {
  std::map<std::uint32_t, ByteBuffer> before;
  std::vector<std::uint32_t> roots_before;
  {
    // This block ends the read transaction before the build starts; the copies in `before` serve
    // as the reference.
    lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
    before = tree_nodes(txn, index);
    roots_before = read_metadata(txn, index).roots;
  }
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    Rng rng(seed);
    Writer(index.db, 0, dimensions).build(txn, rng);
    txn.commit();
  }
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(check_invariants(txn, index.db, 0), IsEmpty());
  std::map<std::uint32_t, ByteBuffer> after = tree_nodes(txn, index);
  std::size_t kept = 0;
  // Ids found only in `after` belong to growth and those only in `before` to trimming, so just the
  // ids in both are compared.
  for (const auto& [id, bytes] : after) {
    if (auto old = before.find(id); old != before.end()) {
      EXPECT_EQ(bytes, old->second) << "tree node " << id;
      ++kept;
    }
  }
  // Without a common node the loop above would pass without having compared anything.
  EXPECT_GT(kept, 0u);
  std::vector<std::uint32_t> roots_after = read_metadata(txn, index).roots;
  ASSERT_FALSE(roots_after.empty());
  // The surviving old trees keep their order, newest last.
  std::vector<std::uint32_t> old_kept;
  for (std::uint32_t root : roots_after) {
    if (std::find(roots_before.begin(), roots_before.end(), root) != roots_before.end()) old_kept.push_back(root);
  }
  // Trimming drops roots from the front, so the survivors must be the tail of the old list: from
  // {5, 9, 12} to {9, 12, 40}, the kept {9, 12} match the last two.
  EXPECT_TRUE(
      std::equal(old_kept.begin(), old_kept.end(), roots_before.end() - static_cast<std::ptrdiff_t>(old_kept.size())));
}

TEST(Build, RebuildWithoutChangesKeepsSurvivingNodes) {
  TestIndex index;
  put_and_build(index, 8, random_vectors(1500, 8, 2), 4);
  expect_rebuild_keeps_surviving_nodes(index, 8, 8);
  // And again after a build that repaired the trees.
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    Writer writer(index.db, 0, 8);
    auto more = random_vectors(40, 8, 9);
    // Steps of 30 overwrite 40 existing items, ids 0 to 1170 of 1500, so the repair both removes
    // and inserts them while the number of items stays the same.
    for (std::uint32_t i = 0; i < 40; ++i) writer.put_item(txn, i * 30, more[i]);
    Rng rng(10);
    writer.build(txn, rng);
    txn.commit();
  }
  expect_rebuild_keeps_surviving_nodes(index, 8, 11);
}

TEST(Build, BuildAfterChangesReflectsThem) {
  TestIndex index;
  auto vectors = random_vectors(800, 8, 3);
  put_and_build(index, 8, vectors, 4);
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    Writer writer(index.db, 0, 8);
    for (std::uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(writer.remove_item(txn, i));
    auto more = random_vectors(200, 8, 5);
    // Ids 700 to 899 overlap the old range by 100. Of 800 items, 100 are removed, 100 replaced and
    // 100 added, which gives the 800 expected below.
    for (std::uint32_t i = 0; i < 200; ++i) writer.put_item(txn, 700 + i, more[i]);
    Rng rng(6);
    writer.build(txn, rng);
    txn.commit();
  }
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(check_invariants(txn, index.db, 0), IsEmpty());
  EXPECT_EQ(read_metadata(txn, index).items.cardinality(), 800u);
}

}  // namespace
}  // namespace bosquet
