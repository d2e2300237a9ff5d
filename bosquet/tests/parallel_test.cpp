#include "bosquet/internal/parallel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "bosquet/error.h"

namespace bosquet::internal {
namespace {

using ::testing::ElementsAre;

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
  for (std::uint32_t i = 0; i < 1000; i += 3) in_use.push_back(i);
  ConcurrentNodeIds ids(in_use);
  std::vector<std::vector<std::uint32_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) mine.push_back(ids.next());
    });
  }
  for (auto& t : threads) t.join();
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
  file.remove(7);
  file.remove(3);
  file.finish();
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file.id(0), 5u);
  EXPECT_THAT(file.node(0), ElementsAre(1, 2, 3));
  EXPECT_EQ(file.id(1), 2u);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), file.node(1).begin()));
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

}  // namespace
}  // namespace bosquet::internal
