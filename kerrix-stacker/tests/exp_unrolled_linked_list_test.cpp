/*
 * Checks how a growing byte list lays out its blocks inside an arena, and that reading gives the
 * bytes back in append order. The tests append through the arena, then compare the block count,
 * raw arena contents or the full read-back. Append and read must get the same arena, because the
 * blocks and their links live there.
 */
#include "kerrix_stacker/exp_unrolled_linked_list.h"

#include <gtest/gtest.h>

#include <random>

namespace kerrix_stacker {
namespace {

std::vector<uint8_t> read_all(const ExpUnrolledLinkedList& list, const MemoryArena& arena) {
  std::vector<uint8_t> out;
  list.read_to_end(arena, out);
  return out;
}

TEST(ExpUnrolledLinkedListTest, NewListIsEmpty) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  EXPECT_TRUE(read_all(list, arena).empty());
  // With a start of 2, a block's number is the exponent of its size: the first, number 3, holds
  // 2^3 = 8 bytes, and number 15 holds 2^15 = 32768.
  EXPECT_EQ(list.num_blocks(), 2);
}

TEST(ExpUnrolledLinkedListTest, FirstBlocksHoldEightThenSixteenBytesLinkedAfterTheData) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  const std::vector<uint8_t> eight{1, 2, 3, 4, 5, 6, 7, 8};
  list.append(eight, arena);
  EXPECT_EQ(list.num_blocks(), 3);
  EXPECT_EQ(read_all(list, arena), eight);

  const std::vector<uint8_t> ninth{9};
  list.append(ninth, arena);
  EXPECT_EQ(list.num_blocks(), 4);
  // The first block is at 0 with 8 + 4 bytes; the second follows it, linked from bytes 8..12.
  EXPECT_EQ(arena.read<Addr>(8), 12u);
  EXPECT_EQ(arena.read<uint8_t>(12), 9);
  EXPECT_EQ(read_all(list, arena), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ExpUnrolledLinkedListTest, BlocksDoubleUpTo32KiB) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  // 8 + 16 + ... + 32768 = 65528 bytes fill blocks 3 to 15; every later block is 32 KiB.
  std::vector<uint8_t> bytes(65'528, 1);
  list.append(bytes, arena);
  EXPECT_EQ(list.num_blocks(), 15);
  list.append(std::vector<uint8_t>(32'768, 2), arena);
  EXPECT_EQ(list.num_blocks(), 16);
  list.append(std::vector<uint8_t>(1, 3), arena);
  EXPECT_EQ(list.num_blocks(), 17);
  const auto all = read_all(list, arena);
  ASSERT_EQ(all.size(), 65'528u + 32'768u + 1u);
  EXPECT_EQ(all[65'527], 1);
  EXPECT_EQ(all[65'528], 2);
  EXPECT_EQ(all.back(), 3);
}

TEST(ExpUnrolledLinkedListTest, InterleavedListsInOneArenaKeepTheirBytes) {
  MemoryArena arena;
  std::vector<ExpUnrolledLinkedList> lists(50);
  std::vector<std::vector<uint8_t>> expected(lists.size());
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    const size_t which = random() % lists.size();
    // Lengths run from 0 to 39, so a piece can be empty or span blocks: 39 bytes into a new list
    // split as 8 + 16 + 15.
    std::vector<uint8_t> piece(random() % 40);
    for (auto& byte : piece) byte = static_cast<uint8_t>(random());
    lists[which].append(piece, arena);
    expected[which].insert(expected[which].end(), piece.begin(), piece.end());
  }
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(read_all(lists[i], arena), expected[i]) << i;
}

TEST(ExpUnrolledLinkedListTest, BlocksNearAPageEndMoveToTheNextPage) {
  MemoryArena arena;
  (void)arena.allocate(kPageSize - 12);
  // Only 12 bytes are left on the page, just enough for 8 data bytes and the 4-byte link. The next
  // block needs 16 + 4 and takes the other 12 data bytes.
  ExpUnrolledLinkedList list;
  list.append(std::vector<uint8_t>(20, 5), arena);  // the 8-byte block fills the page, the 16-byte block opens the next
  EXPECT_EQ(arena.num_pages(), 2u);
  EXPECT_EQ(read_all(list, arena), std::vector<uint8_t>(20, 5));
}

}  // namespace
}  // namespace kerrix_stacker
