// Builds after changes repair the stored trees instead of rebuilding them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "bosquet/distance.h"
#include "bosquet/key.h"
#include "bosquet/metadata.h"
#include "bosquet/prefix_scan.h"
#include "bosquet/reader.h"
#include "bosquet/writer.h"
#include "invariants.h"
#include "test_index.h"

namespace bosquet {
namespace {

using testing::check_invariants;
using ::testing::IsEmpty;
using testing::put_and_build;
using testing::random_vectors;
using testing::TestIndex;

using Items = std::map<std::uint32_t, std::vector<float>>;

// Exercises repeated builds of an LMDB-backed nearest-neighbour index after items are added,
// replaced or removed. The tests put or remove items and build in one write transaction, commit,
// then open a read transaction to check the stored structure and run queries against it. Expected
// results come from an in-memory map and an exhaustive scan, or from vectors known to have
// survived. Seeds are fixed, so the random draws repeat from run to run.
Bytes key_bytes(const KeyBytes& key) {
  return {key.data(), key.size()};
}

std::vector<std::uint32_t> roots_of(const lmdb::Txn& txn, const TestIndex& index) {
  // The lookup result is dereferenced directly, so the index must already hold metadata from a
  // build.
  return decode_metadata(*txn.get(index.db, key_bytes(encode_key({0, NodeMode::Metadata, 0})))).roots;
}

// Scores every item with the library's own distance functions, because the caller compares floats
// for exact equality.
std::vector<Neighbour> brute_force(const Items& items, const std::vector<float>& query) {
  std::vector<Neighbour> all;
  const float query_norm = cosine_norm(query.data(), query.size());
  for (const auto& [id, v] : items) {
    all.push_back({id, cosine_distance(dot_product(query.data(), v.data(), v.size()), query_norm,
                                       cosine_norm(v.data(), v.size()))});
  }
  std::sort(all.begin(), all.end(), [](const Neighbour& a, const Neighbour& b) {
    // Ties go to the smaller id, which makes the order total: ids 7 and 3 at equal distance come
    // out as 3, 7.
    return a.distance != b.distance ? a.distance < b.distance : a.item < b.item;
  });
  return all;
}

// Builds with no item changes of its own. LMDB allows one writer at a time, so the caller must not
// hold a write transaction here.
void build(TestIndex& index, std::size_t dimensions, std::uint64_t seed) {
  lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
  Rng rng(seed);
  Writer(index.db, 0, dimensions).build(txn, rng);
  txn.commit();
}

TEST(Repair, RandomBatchesKeepTheForestSoundAndExact) {
  constexpr std::size_t kDims = 16;
  constexpr std::uint32_t kIds = 2000;
  TestIndex index;
  Writer writer(index.db, 0, kDims);
  // Model of what the index should contain, updated in step with each put and remove.
  Items current;
  std::mt19937_64 gen(31);
  std::uniform_real_distribution<float> component(-1.0f, 1.0f);
  // Draws from the same generator as the ids and build seeds, so an extra call shifts everything
  // that follows.
  auto vector = [&] {
    std::vector<float> v(kDims);
    for (float& x : v) x = component(gen);
    return v;
  };
  for (int batch = 0; batch < 200; ++batch) {
    SCOPED_TRACE(batch);
    {
      lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
      // Mostly small batches, now and then a large one that grows or shrinks many subtrees.
      const int operations = batch % 40 == 0 ? 1500 : static_cast<int>(gen() % 60) + 1;
      // Of the large batches 0, 40, 80, 120 and 160, only 40 and 120 consist purely of removals.
      const bool shrinking = batch % 80 == 40;
      for (int op = 0; op < operations; ++op) {
        const auto id = static_cast<std::uint32_t>(gen() % kIds);
        if (shrinking || gen() % 10 < 3) {
          // Removing an absent id must return false, and an item put earlier in this batch already
          // counts as present.
          EXPECT_EQ(writer.remove_item(txn, id), current.erase(id) == 1);
        } else {
          // With 2000 possible ids, many puts hit an existing one and so test replacement.
          current[id] = vector();
          writer.put_item(txn, id, current[id]);
        }
      }
      Rng rng(gen());
      writer.build(txn, rng);
      txn.commit();
    }
    lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
    ASSERT_THAT(check_invariants(txn, index.db, 0), IsEmpty());
    std::vector<std::uint32_t> expected_ids;
    // The map iterates in ascending id order, so the stored ids must come back sorted too.
    for (const auto& entry : current) expected_ids.push_back(entry.first);
    ASSERT_EQ(ids_with_prefix(txn, index.db, 0, NodeMode::Item), expected_ids);
    if (current.empty()) continue;
    const std::vector<float> query = vector();
    // Asking for as many neighbours as there are items leaves no room for approximation: one item
    // lost from the search or misplaced fails the comparison.
    ASSERT_EQ(Reader::open(txn, 0, index.db).query_nearest(txn, query, current.size()), brute_force(current, query));
  }
}

TEST(Repair, ReplacedItemIsFoundByItsNewVector) {
  auto vectors = random_vectors(3000, 8, 41);
  TestIndex index;
  put_and_build(index, 8, vectors, 42);
  const std::vector<float> moved = {9, -9, 9, -9, 9, -9, 9, -9};
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    // The put and the build use separate Writer objects, so the pending change has to travel
    // through the transaction.
    Writer(index.db, 0, 8).put_item(txn, 1234, moved);
    Rng rng(43);
    Writer(index.db, 0, 8).build(txn, rng);
    txn.commit();
  }
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(check_invariants(txn, index.db, 0), IsEmpty());
  auto found = Reader::open(txn, 0, index.db).query_nearest(txn, moved, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].item, 1234u);
  // The query equals the stored vector, so only rounding separates the distance from zero.
  EXPECT_NEAR(found[0].distance, 0.0f, 1e-6f);
}

TEST(Repair, IdenticalVectorsGoDownZeroNormalsAtRandom) {
  std::vector<std::vector<float>> same(1000, std::vector<float>(4, 0.5f));
  TestIndex index;
  put_and_build(index, 4, same, 1);
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    Writer writer(index.db, 0, 4);
    // Adds 100 copies and removes 50 originals, leaving 1050 items that no plane can separate.
    for (std::uint32_t id = 1000; id < 1100; ++id) writer.put_item(txn, id, same[0]);
    for (std::uint32_t id = 0; id < 50; ++id) ASSERT_TRUE(writer.remove_item(txn, id));
    Rng rng(2);
    writer.build(txn, rng);
    txn.commit();
  }
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(check_invariants(txn, index.db, 0), IsEmpty());
}

TEST(Repair, RemovingMostItemsTrimsTreesButKeepsOne) {
  auto vectors = random_vectors(4000, 8, 5);
  TestIndex index;
  put_and_build(index, 8, vectors, 6);
  std::size_t trees_before;
  {
    // Scoped so that this snapshot is closed before the write begins.
    lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
    trees_before = roots_of(txn, index).size();
  }
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    Writer writer(index.db, 0, 8);
    // Leaves 400 of 4000 items, ids 3600 to 3999, including the one queried below.
    for (std::uint32_t id = 0; id < 3600; ++id) ASSERT_TRUE(writer.remove_item(txn, id));
    Rng rng(7);
    writer.build(txn, rng);
    txn.commit();
  }
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(check_invariants(txn, index.db, 0), IsEmpty());
  std::vector<std::uint32_t> roots = roots_of(txn, index);
  EXPECT_GE(roots.size(), 1u);
  // The strict comparison also requires that the first build made at least two trees.
  EXPECT_LT(roots.size(), trees_before);
  // What is left still answers; every tree node of a dropped tree is gone (checked above).
  auto found = Reader::open(txn, 0, index.db).query_nearest(txn, vectors[3999], 10);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].item, 3999u);
}

TEST(Repair, TrimNeverDropsTheLastTree) {
  // One tree of many nodes, then nearly every item goes: n / nodes-per-tree is 0.
  auto vectors = random_vectors(400, 2, 8);
  TestIndex index;
  put_and_build(index, 2, vectors, 9);
  {
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    Writer writer(index.db, 0, 2);
    // Only ids 397, 398 and 399 remain.
    for (std::uint32_t id = 0; id < 397; ++id) ASSERT_TRUE(writer.remove_item(txn, id));
    Rng rng(10);
    writer.build(txn, rng);
    txn.commit();
  }
  // A further build with nothing changed must also leave the last tree in place.
  build(index, 2, 11);
  lmdb::Txn txn = lmdb::Txn::begin_read(index.env);
  EXPECT_THAT(check_invariants(txn, index.db, 0), IsEmpty());
  EXPECT_EQ(roots_of(txn, index).size(), 1u);
  // All three survivors must be reachable through the single remaining tree.
  EXPECT_EQ(Reader::open(txn, 0, index.db).query_nearest(txn, vectors[398], 3).size(), 3u);
}

}  // namespace
}  // namespace bosquet
