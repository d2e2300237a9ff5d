/*
 * Checks the arena's address arithmetic, its page accounting, raw reads and writes at odd
 * addresses, and the hard limit on pages.
 */
#include "kerrix_stacker/memory_arena.h"

#include <gtest/gtest.h>

namespace kerrix_stacker {
namespace {

TEST(MemoryArenaTest, AllocationsBumpTheLastPageUntilItIsFull) {
  MemoryArena arena;
  EXPECT_EQ(arena.num_pages(), 1u);
  EXPECT_EQ(arena.mem_usage(), kPageSize);
  EXPECT_EQ(arena.allocate(10), 0u);
  EXPECT_EQ(arena.allocate(6), 10u);
  // Exactly filling the page stays on it; one byte more opens a new page.
  EXPECT_EQ(arena.allocate(kPageSize - 16), 16u);
  EXPECT_EQ(arena.num_pages(), 1u);
  EXPECT_EQ(arena.allocate(1), kPageSize);
  EXPECT_EQ(arena.num_pages(), 2u);
  // Page 1 already holds one byte, so this starts at offset 1 and fills the page exactly; the next
  // two bytes must open page 2.
  EXPECT_EQ(arena.allocate(kPageSize - 1), 1u | kPageSize);
  EXPECT_EQ(arena.allocate(2), 2 * kPageSize);
  EXPECT_EQ(arena.mem_usage(), 3 * size_t{kPageSize});
  // Reserved pages against the bytes handed out.
  EXPECT_EQ(arena.used_bytes(), 2 * size_t{kPageSize} + 2);
}

TEST(MemoryArenaTest, RecordsRoundTripUnalignedAndPagesStartZeroed) {
  struct Record {
    uint32_t a;
    uint64_t b;
  };
  MemoryArena arena;
  // Three bytes first push the record to address 3, which suits neither of its integer fields.
  // They must still read as zero after the write beside them.
  const Addr odd = arena.allocate(3);
  const Addr addr = arena.allocate(sizeof(Record));
  EXPECT_EQ(addr, 3u);
  arena.write(addr, Record{7, 0x0102030405060708});
  const auto record = arena.read<Record>(addr);
  EXPECT_EQ(record.a, 7u);
  EXPECT_EQ(record.b, 0x0102030405060708u);
  for (const uint8_t byte : arena.slice(odd, 3)) EXPECT_EQ(byte, 0);
  const Addr fresh = arena.add_page(100);
  for (const uint8_t byte : arena.slice(fresh, 100)) EXPECT_EQ(byte, 0);
}

TEST(MemoryArenaDeathTest, TheFourThousandNinetySeventhPageIsFatal) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "4 GiB of pages take too long under AddressSanitizer";
#endif
  // A new arena already owns page 0, so the loop's last call, the 4096th, asks for page id 4096,
  // the first one refused.
  EXPECT_DEATH(
      {
        MemoryArena arena;
        for (int i = 0; i < 4096; ++i) (void)arena.add_page(kPageSize);
      },
      "assertion failed: page_id < 4096");
}

}  // namespace
}  // namespace kerrix_stacker
