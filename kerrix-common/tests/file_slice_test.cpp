/*
 * Checks FileSlice, a range over a file handle that is narrowed without reading and turned into
 * bytes on request. Arguments are relative to the slice they are given to, while start() and end()
 * report positions in the underlying handle. The helper's ten bytes each equal their own offset,
 * so the bytes read reveal which range was used.
 */
#include "kerrix_common/file_slice.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kerrix_common {
namespace {

FileSlice ten_bytes() {
  std::vector<uint8_t> bytes(10);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return FileSlice::from_bytes(std::move(bytes));
}

std::vector<uint8_t> to_vector(const OwnedBytes& bytes) {
  return {bytes.as_slice().begin(), bytes.as_slice().end()};
}

TEST(FileSliceTest, EmptySliceReadsAsEmptyBytes) {
  const FileSlice empty = FileSlice::empty();
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_TRUE(empty.is_empty());
  EXPECT_TRUE(empty.read_bytes().is_empty());
}

TEST(FileSliceTest, NarrowingKeepsAbsoluteOffsets) {
  const FileSlice file = ten_bytes();
  // The second range counts from the first one's start: 3 + 2 = 5 and 3 + 4 = 7.
  const FileSlice inner = file.slice(3, 10).slice(2, 4);
  EXPECT_EQ(inner.start(), 5u);
  EXPECT_EQ(inner.end(), 7u);
  EXPECT_EQ(to_vector(inner.read_bytes()), (std::vector<uint8_t>{5, 6}));

  EXPECT_EQ(file.slice_from(7).start(), 7u);
  EXPECT_EQ(file.slice_to(7).end(), 7u);
  EXPECT_EQ(to_vector(file.tail(3).read_bytes()), (std::vector<uint8_t>{7, 8, 9}));

  auto [body, trailer] = file.split_off_tail(4);
  EXPECT_EQ(body.len(), 6u);
  EXPECT_EQ(trailer.start(), 6u);

  // Splitting exactly at the end is allowed and leaves an empty right half.
  auto [all, nothing] = file.split(10);
  EXPECT_EQ(all.len(), 10u);
  EXPECT_TRUE(nothing.is_empty());
}

TEST(FileSliceTest, ReadsAreViewsOfTheSameBuffer) {
  const FileSlice file = ten_bytes();
  const OwnedBytes whole = file.read_bytes();
  const OwnedBytes part = file.read_bytes_slice(2, 6);
  // Pointer equality shows that a partial read points into the buffer of the whole read and copies
  // nothing.
  EXPECT_EQ(part.data(), whole.data() + 2);
  EXPECT_EQ(to_vector(file.read_bytes_slice(0, 10)), to_vector(whole));
}

TEST(FileSliceTest, SliceOfASliceServesAsAHandle) {
  const FileSlice inner = ten_bytes().slice(4, 8);
  // The inner slice acts as a file of its own, numbered from 0. Its byte 1 is byte 5 of the
  // original ten.
  const FileSlice wrapped(make_file_handle(inner));
  EXPECT_EQ(wrapped.len(), 4u);
  EXPECT_EQ(to_vector(wrapped.slice(1, 3).read_bytes()), (std::vector<uint8_t>{5, 6}));
}

TEST(FileSliceTest, DebugForm) {
  EXPECT_EQ(FileSlice::from_bytes({1, 2}).debug_string(), "FileSlice(OwnedBytes([1, 2], len=2), 0..2)");
  EXPECT_EQ(ten_bytes().slice(3, 5).debug_string(),
            "FileSlice(OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=10), 3..5)");
}

TEST(FileSliceDeathTest, RangesOutsideTheSliceAreFatal) {
  // This slice is 6 bytes long, so 7 is the first bad bound even though the ten bytes beneath
  // reach further.
  const FileSlice file = ten_bytes().slice(2, 8);
  EXPECT_DEATH((void)file.read_bytes_slice(0, 7), "end of requested range exceeds the fileslice length \\(7 > 6\\)");
  EXPECT_DEATH((void)ten_bytes().read_bytes_slice(0, 11),
               "end of requested range exceeds the fileslice length \\(11 > 10\\)");
  EXPECT_DEATH((void)file.split(7), "assertion failed: end <= orig_range.end");
  EXPECT_DEATH((void)file.slice_from(7), "assertion failed: start <= orig_range.end");
  EXPECT_DEATH((void)file.slice(4, 3), "assertion failed: end >= start");
  // Added to the slice's start of 2, SIZE_MAX wraps around to 1, so the expected failure is the
  // order check and not the upper bound.
  EXPECT_DEATH((void)file.slice_to(SIZE_MAX), "assertion failed: end >= start");
  EXPECT_DEATH((void)file.tail(7), "tail of 7 bytes");
}

}  // namespace
}  // namespace kerrix_common
