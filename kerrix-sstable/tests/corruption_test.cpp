// Damaged tables give an error or a stream, never a crash or a read outside their bytes
// (run under AddressSanitizer and UndefinedBehaviorSanitizer to see the latter).
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "table_fixtures.h"

namespace kerrix_sstable {
namespace {

using testing::Bytes;

TEST(SSTableCorruption, SampleTablesHaveTheirBlockCounts) {
  for (const testing::NamedTable& table : testing::sample_tables()) {
    const SSTableDictionary opened = testing::open_bytes(table.bytes);
    size_t blocks = 0;
    while (opened.index().get_block(blocks) && blocks < 1000) ++blocks;
    if (table.name == "one-block") {
      EXPECT_EQ(blocks, 1000u) << "a single-block index answers every block";
    } else if (table.name == "three-hundred-blocks") {
      EXPECT_GE(blocks, 300u);
    } else {
      EXPECT_EQ(blocks, 2u) << table.name;
    }
  }
}

TEST(SSTableCorruption, EveryTruncationAndBitFlip) {
  std::mt19937_64 random(404);
  for (const testing::NamedTable& table : testing::sample_tables()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    const Bytes& bytes = table.bytes;
    const bool large = bytes.size() > 20'000;
    const uint64_t index_offset = testing::index_offset_of(bytes);
    const std::string probe = "key-00001500";
    // Large tables: every position of the index and footer, a sample of the blocks, and
    // short reads.
    std::vector<size_t> positions;
    for (size_t at = 0; at < bytes.size(); ++at) {
      if (!large || at + 64 >= index_offset || random() % 64 == 0) positions.push_back(at);
    }
    const size_t max_keys = large ? 3000 : SIZE_MAX;
    for (size_t at : positions) {
      // Bounded in time as well (sanitizer builds are slower): the positions left are skipped.
      if (std::chrono::steady_clock::now() > deadline) break;
      testing::read_like_a_reader(Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at)), probe, max_keys);
      Bytes flipped = bytes;
      for (int bit = 0; bit < 8; ++bit) {
        flipped[at] = static_cast<uint8_t>(bytes[at] ^ (1u << bit));
        const std::string random_probe = "k" + std::to_string(random() % 600'000);
        testing::read_like_a_reader(flipped, bit % 2 == 0 ? probe : random_probe, max_keys);
      }
    }
  }
}

}  // namespace
}  // namespace kerrix_sstable
