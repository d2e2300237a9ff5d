/*
 * Checks OwnedBytes, a view that shares ownership of its buffer, and the text form of ByteCount.
 * Slicing and splitting yield new views of the same memory, which pointer comparisons and the
 * owner count make visible. Reads from the front shorten the view they are called on.
 */
#include "kerrix_common/owned_bytes.h"

#include <gtest/gtest.h>

#include <numeric>

#include "kerrix_common/byte_count.h"
#include "kerrix_common/io_error.h"

namespace kerrix_common {
namespace {

std::vector<uint8_t> iota_bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

TEST(OwnedBytesTest, SliceSplitAndDropShareTheOwnerWithoutCopying) {
  OwnedBytes bytes(iota_bytes(10));
  const uint8_t* base = bytes.data();
  EXPECT_EQ(bytes.owner_use_count(), 1);

  OwnedBytes middle = bytes.slice(2, 5);
  EXPECT_EQ(middle.data(), base + 2);
  EXPECT_EQ(middle.len(), 3u);
  EXPECT_EQ(bytes.owner_use_count(), 2);

  auto [head, rest] = bytes.split(4);
  EXPECT_EQ(head.data(), base);
  EXPECT_EQ(head.len(), 4u);
  EXPECT_EQ(rest.data(), base + 4);
  EXPECT_EQ(rest.len(), 6u);

  auto [body, tail] = rest.split_off_tail(2);
  EXPECT_EQ(body.len(), 4u);
  EXPECT_EQ(tail.data(), base + 8);

  rest.drop_front(6);
  EXPECT_TRUE(rest.is_empty());
  // The six owners are bytes, middle, head, rest, body and tail. An emptied view such as rest
  // still holds its share.
  EXPECT_EQ(bytes.owner_use_count(), 6);
}

TEST(OwnedBytesTest, BytesOutliveTheFirstView) {
  OwnedBytes tail;
  {
    OwnedBytes bytes(iota_bytes(100));
    tail = bytes.slice(90, 100);
  }
  // The first view is gone, so tail alone keeps the 100 bytes alive.
  EXPECT_EQ(tail.owner_use_count(), 1);
  EXPECT_EQ(tail[0], 90);
  EXPECT_EQ(tail[9], 99);
}

TEST(OwnedBytesTest, ReadsFromTheFrontAdvanceOrThrowOnShortInput) {
  OwnedBytes bytes(std::vector<uint8_t>{7, 1, 0, 0, 0, 9, 9});
  EXPECT_EQ(bytes.read_u8(), 7);
  // The four bytes 1, 0, 0, 0 are read as little-endian, giving 1 and leaving the two nines.
  EXPECT_EQ(bytes.read_u32(), 1u);
  EXPECT_EQ(bytes.len(), 2u);
  try {
    (void)bytes.read_u32();
    FAIL() << "expected an IoError";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), IoErrorKind::UnexpectedEof);
    EXPECT_STREQ(error.what(), "failed to fill whole buffer");
  }
  // A read that fails consumes nothing, so the caller still sees both remaining bytes.
  EXPECT_EQ(bytes.len(), 2u);
}

TEST(OwnedBytesTest, DebugFormShowsAtMostTenBytes) {
  EXPECT_EQ(OwnedBytes(iota_bytes(8)).debug_string(), "OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7], len=8)");
  EXPECT_EQ(OwnedBytes(iota_bytes(9)).debug_string(), "OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8], len=9)");
  // Bytes after the tenth are left out without a mark; only len shows that there are more.
  EXPECT_EQ(OwnedBytes(iota_bytes(12)).debug_string(), "OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=12)");
  EXPECT_EQ(OwnedBytes::empty().debug_string(), "OwnedBytes([], len=0)");
}

TEST(OwnedBytesDeathTest, RangesOutsideTheViewAreFatal) {
  OwnedBytes bytes(iota_bytes(4));
  EXPECT_DEATH((void)bytes.split(5), "mid > len");
  EXPECT_DEATH(bytes.drop_front(5), "mid > len");
  EXPECT_DEATH((void)bytes.split_off_tail(5), "mid > len");
  EXPECT_DEATH((void)bytes.slice(3, 2), "starts at 3 but ends at 2");
  EXPECT_DEATH((void)bytes.slice(0, 5), "out of range");
}

TEST(ByteCountTest, HumanReadableTable) {
  // Units step by 1000, not 1024. The unit is chosen before rounding, so 999,999 prints as 1000.00
  // KB and not 1.00 MB, and values past the largest unit stay in PB.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1'000, "1.00 KB"},
      {1'500, "1.50 KB"},
      {999'999, "1000.00 KB"},
      {1'000'000, "1.00 MB"},
      {2'500'000'000, "2.50 GB"},
      {1'000'000'000'000, "1.00 TB"},
      {1'000'000'000'000'000, "1.00 PB"},
      {UINT64_MAX, "18446.74 PB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(ByteCount{bytes}.human_readable(), text) << bytes;
    EXPECT_EQ(ByteCount{bytes}.debug_string(), text) << bytes;
  }
}

}  // namespace
}  // namespace kerrix_common
