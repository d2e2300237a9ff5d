/*
 * Checks the helpers of a parallel build: node ids handed out to several threads, nodes kept in a
 * temporary file until they are read back, and leaves copied out of a transaction. The id tests
 * compare the ids given with those already in use. The file tests write first, call `finish`, then
 * read by position. The snapshot test mixes committed and uncommitted items in one write
 * transaction and compares each copy with its source vector.
 */
#include "bosquet/internal/parallel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "bosquet/distance.h"
#include "bosquet/error.h"
#include "bosquet/key.h"
#include "bosquet/prefix_scan.h"
#include "bosquet/writer.h"
#include "test_index.h"

namespace bosquet::internal {
namespace {

using ::testing::ElementsAre;

// With 1 and 4 in use, the gaps 0, 2 and 3 are given before 5 and 6. The final 7 counts the two
// ids in use and the five given.
TEST(ConcurrentNodeIds, FreeIdsBelowTheHighestComeFirst) {
  std::vector<std::uint32_t> in_use = {1, 4};
  ConcurrentNodeIds ids(in_use);
  std::vector<std::uint32_t> given;
  for (int i = 0; i < 5; ++i) given.push_back(ids.next());
  EXPECT_THAT(given, ElementsAre(0, 2, 3, 5, 6));
  EXPECT_EQ(ids.used(), 7u);
}

TEST(ConcurrentNodeIds, ConcurrentCallersNeverShareAnId) {
  std::vector<std::uint32_t> in_use;
  // Leaves 666 gaps below 999 for 8000 calls, so the threads compete for the gaps and also for the
  // step from the last gap to new ids.
  for (std::uint32_t i = 0; i < 1000; i += 3) in_use.push_back(i);
  ConcurrentNodeIds ids(in_use);
  std::vector<std::vector<std::uint32_t>> taken(4);
  std::vector<std::thread> threads;
  // Each thread appends only to its own vector, and `taken` keeps its size while they run, so the
  // id source is the only thing they contend for.
  for (auto& mine : taken) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) mine.push_back(ids.next());
    });
  }
  for (auto& t : threads) t.join();
  // Includes the ids in use, so handing one of them out again shows up as a duplicate as well.
  std::vector<std::uint32_t> all(in_use);
  for (auto& mine : taken) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.back(), all.size() - 1);  // dense: no id skipped
}

TEST(TempNodeFile, GivesBackNodesInWriteOrder) {
  TempNodeFile file;
  ByteBuffer big(300 * 1024, 0xAB);  // larger than the write buffer
  file.put(5, ByteBuffer{1, 2, 3});
  file.put(2, big);
  file.put(9, ByteBuffer{});
  // Removals go in as 7, 3 and come out ascending; they take no position among the written nodes.
  file.remove(7);
  file.remove(3);
  file.finish();
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file.id(0), 5u);
  EXPECT_THAT(file.node(0), ElementsAre(1, 2, 3));
  EXPECT_EQ(file.id(1), 2u);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), file.node(1).begin()));
  // An empty node still takes a position of its own.
  EXPECT_EQ(file.node(2).size(), 0u);
  EXPECT_THAT(file.removed(), ElementsAre(3, 7));
}

TEST(TempNodeFile, RefusesTheIdThatIsNeverStored) {
  TempNodeFile file;
  try {
    file.put(0xFFFFFFFF, ByteBuffer{1});
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::DatabaseFull);
  }
}

// Compares the components bit for bit and the norm exactly, with no tolerance, since a copy must
// not change a value. A null leaf counts as not held.
bool holds(const LeafNode* leaf, const std::vector<float>& vector) {
  return leaf && leaf->vector.size() == vector.size() &&
         std::memcmp(leaf->vector.data(), vector.data(), vector.size() * sizeof(float)) == 0 &&
         leaf->norm == std::sqrt(sum_of_squares(vector.data(), vector.size()));
}

// Items committed before (read through the map, whose pages the scan lets go) and items the
// reading transaction wrote itself (in its own pages), more than one block of copies in all.
TEST(LeafSnapshot, CopiesTheLeavesOfCommittedAndOfUncommittedItems) {
  constexpr std::size_t kDimensions = 384;
  const std::vector<std::vector<float>> vectors = bosquet::testing::random_vectors(3200, kDimensions, 11);
  struct Case {
    const char* name;
    std::uint32_t id_step;  // 1: ids stored densely; 1000: sparsely
  };
  for (const Case& c : {Case{"dense", 1}, Case{"sparse", 1000}}) {
    SCOPED_TRACE(c.name);
    bosquet::testing::TestIndex index;
    const Writer writer(index.db, 0, kDimensions);
    const auto id = [&](std::size_t i) { return static_cast<std::uint32_t>(i * c.id_step); };
    {
      lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
      for (std::size_t i = 0; i < 3000; ++i) writer.put_item(txn, id(i), vectors[i]);
      txn.commit();
    }
    // Stays open to the end, so the items written here are visible only through this transaction.
    lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
    for (std::size_t i = 3000; i < vectors.size(); ++i) writer.put_item(txn, id(i), vectors[i]);
    // Replaces a committed item, so the snapshot must take the transaction's own version. It adds
    // no id, and the count stays 3200.
    writer.put_item(txn, id(5), vectors[3100]);
    const std::vector<std::uint32_t> items = ids_with_prefix(txn, index.db, 0, NodeMode::Item);
    ASSERT_EQ(items.size(), vectors.size());

    const LeafSnapshot leaves(txn, index.db, 0, items);
    // Mismatches are counted so that a broken snapshot gives one failure instead of thousands.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < vectors.size(); ++i)
      wrong += holds(leaves.get(id(i)), vectors[i == 5 ? 3100 : i]) ? 0 : 1;
    EXPECT_EQ(wrong, 0u);
    // The id one step past the last item was never stored.
    EXPECT_EQ(leaves.get(id(vectors.size())), nullptr);
    // The map pages let go read back as they were.
    const KeyBytes key = encode_key({0, NodeMode::Item, id(7)});
    // Item 7 was committed and not rewritten, so this read goes back to the map.
    const std::optional<Bytes> stored = txn.get(index.db, {key.data(), key.size()});
    ASSERT_TRUE(stored);
    const LeafNode reread = decode_leaf(*stored);
    EXPECT_TRUE(holds(&reread, vectors[7]));
  }
}

}  // namespace
}  // namespace bosquet::internal
