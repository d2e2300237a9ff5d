/*
 * Checks packing and unpacking against independent, deliberately simple models. Values from a
 * seeded generator are packed, then read back singly and compared with both the originals and a
 * bit-by-bit reader; range selection is compared with a plain loop over the unpacked values.
 * Further cases pin down the edges: width zero, addresses past 2^32 bits, bounds wider than the
 * values, empty ranges, short data and partial last words.
 */
#include "kerrix_bitpacker/bit_unpacker.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <random>

#include "kerrix_bitpacker/bit_packer.h"
#include "kerrix_common/io_error.h"

namespace kerrix_bitpacker {
namespace {

using kerrix_common::IoError;
using kerrix_common::VecWriter;

// Reads value `index` bit by bit from the stream: bit b is bit b % 8 of byte b / 8.
uint64_t reference_get(const std::vector<uint8_t>& data, uint64_t index, uint32_t num_bits) {
  uint64_t value = 0;
  for (uint32_t bit = 0; bit < num_bits; ++bit) {
    const uint64_t at = index * num_bits + bit;
    value |= uint64_t{(data[at / 8] >> (at % 8)) & 1u} << bit;
  }
  return value;
}

// The fixed seed makes a failure reproducible, and masking keeps each value within `num_bits`, so
// the packer drops nothing and the originals can serve as expected results.
std::vector<uint64_t> random_values(size_t n, uint32_t num_bits, uint32_t seed) {
  std::mt19937_64 random(seed);
  const uint64_t mask = num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
  std::vector<uint64_t> values(n);
  for (auto& value : values) value = random() & mask;
  return values;
}

std::vector<uint8_t> pack(const std::vector<uint64_t>& values, uint32_t num_bits) {
  VecWriter out;
  BitPacker packer;
  for (const uint64_t value : values) packer.write(value, num_bits, out);
  // Without this last step the bits still held in the accumulator would be absent from the output.
  packer.close(out);
  return std::move(out).take();
}

TEST(BitUnpackerTest, AcceptsWidthsUpTo56And64Only) {
  for (const uint32_t width : {0u, 1u, 32u, 56u, 64u}) EXPECT_NO_THROW(BitUnpacker{width}) << width;
  for (uint32_t width = 57; width < 64; ++width) EXPECT_THROW(BitUnpacker{width}, IoError) << width;
  EXPECT_THROW(BitUnpacker{65}, IoError);
  EXPECT_EQ(BitUnpacker(0).mask(), 0u);
  EXPECT_EQ(BitUnpacker(13).mask(), 0x1FFFu);
  EXPECT_EQ(BitUnpacker(64).mask(), ~uint64_t{0});
}

TEST(BitUnpackerTest, GetMatchesTheBitStreamForEveryWidth) {
  for (const uint32_t width : {0u, 1u, 7u, 13u, 32u, 33u, 56u, 64u}) {
    // One value leaves a short tail at most widths, while 100 values also exercise reads with
    // plenty of data behind them.
    for (const size_t n : {1u, 10u, 100u}) {
      const auto values = random_values(n, width, width * 31 + static_cast<uint32_t>(n));
      const auto data = pack(values, width);
      ASSERT_EQ(data.size(), BitUnpacker::packed_len(n, width)) << width;
      const BitUnpacker unpacker(width);
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(unpacker.get(i, data), values[i]) << "width " << width << " index " << i;
        ASSERT_EQ(reference_get(data, i, width), values[i]);
      }
    }
  }
}

// Ten values take 130 bits, hence 17 bytes. Value 9 starts at bit 117, which is byte 14 with a
// shift of 5, so a full 8-byte load would run past the end.
TEST(BitUnpackerTest, LastValuesOfThirteenBitsGoThroughTheSlowPath) {
  const auto values = random_values(10, 13, 1);
  const auto data = pack(values, 13);
  ASSERT_EQ(data.size(), 17u);
  const BitUnpacker unpacker(13);
  EXPECT_EQ(unpacker.get(9, data), reference_get(data, 9, 13));  // starts at byte 14: 3 bytes left
  EXPECT_EQ(unpacker.get(9, data), values[9]);
}

TEST(BitUnpackerTest, WidthZeroReadsZeroWithoutData) {
  const BitUnpacker unpacker(0);
  EXPECT_EQ(unpacker.get(123'456, {}), 0u);
  // The stale 99 must disappear: the call replaces the vector's contents. With width zero each row
  // holds 0, so a range including 0 selects rows 3 to 8 and one starting at 1 selects none.
  std::vector<uint32_t> rows{99};
  unpacker.get_ids_for_value_range(0, 5, 3, 9, {}, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{3, 4, 5, 6, 7, 8}));
  unpacker.get_ids_for_value_range(1, 5, 3, 9, {}, rows);
  EXPECT_TRUE(rows.empty());
}

TEST(BitUnpackerTest, BitAddressesBeyondFourGibibitsAreNotTruncated) {
  // 64-bit values from index 2^26 on start at bit 2^32; the mapping is sparse, so only the
  // touched page costs memory.
  const size_t len = (size_t{1} << 29) + 4096;
  void* memory = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* bytes = static_cast<uint8_t*>(memory);
  const uint64_t value = 0x0123456789ABCDEF;
  // Byte 2^29 is bit 2^32, where index 2^26 begins. An address truncated to 32 bits would wrap to
  // bit 0 and return the zero found there, which the second expectation confirms is a different
  // value.
  kerrix_common::store_le<uint64_t>(bytes + (size_t{1} << 29), value);
  const std::span<const uint8_t> data(bytes, len);
  EXPECT_EQ(BitUnpacker(64).get(uint32_t{1} << 26, data), value);
  EXPECT_EQ(BitUnpacker(64).get(0, data), 0u);
  munmap(memory, len);
}

std::vector<uint32_t> brute_force(const std::vector<uint64_t>& values, uint64_t low, uint64_t high, uint32_t start,
                                  uint32_t end) {
  std::vector<uint32_t> rows;
  for (uint32_t row = start; row < end; ++row) {
    if (low <= values[row] && values[row] <= high) rows.push_back(row);
  }
  return rows;
}

TEST(BitUnpackerTest, RangeSelectionOfValuesModSeven) {
  std::vector<uint64_t> values(200);
  for (size_t i = 0; i < values.size(); ++i) values[i] = i % 7;
  const auto data = pack(values, 3);
  const BitUnpacker unpacker(3);
  std::vector<uint32_t> rows;
  // [5, 100) decodes in groups; [5, 30) one by one.
  for (const uint32_t end : {100u, 30u}) {
    unpacker.get_ids_for_value_range(2, 3, 5, end, data, rows);
    EXPECT_EQ(rows, brute_force(values, 2, 3, 5, end)) << end;
  }
}

TEST(BitUnpackerTest, RangeSelectionEqualsBruteForce) {
  std::mt19937_64 random(17);
  // Widths up to 32 reach the group decoder, the larger ones the row-by-row path.
  for (const uint32_t width : {0u, 1u, 5u, 8u, 13u, 31u, 32u, 33u, 56u, 64u}) {
    const uint32_t n = 300;
    const auto values = random_values(n, width, width + 100);
    const auto data = pack(values, width);
    const BitUnpacker unpacker(width);
    for (int trial = 0; trial < 60; ++trial) {
      const auto start = static_cast<uint32_t>(random() % n);
      // The + 1 lets `end` equal `start` as well as `n`, so empty ranges and ranges reaching the
      // last row both occur.
      const auto end = static_cast<uint32_t>(start + random() % (n - start + 1));
      // Bounds drawn from the stored values make both inclusive comparisons hit exact matches,
      // which random bounds would rarely do at large widths.
      uint64_t low = width == 0 ? 0 : values[random() % n];
      uint64_t high = width == 0 ? 0 : values[random() % n];
      if (low > high) std::swap(low, high);
      std::vector<uint32_t> rows{1, 2, 3};
      unpacker.get_ids_for_value_range(low, high, start, end, data, rows);
      ASSERT_EQ(rows, brute_force(values, low, high, start, end))
          << "width " << width << " rows " << start << ".." << end << " values " << low << ".." << high;
    }
  }
}

TEST(BitUnpackerTest, RangeSelectionBoundsAboveThirtyTwoBits) {
  const std::vector<uint64_t> values{0, UINT32_MAX, 5, UINT32_MAX - 1};
  const auto data = pack(values, 32);
  const BitUnpacker unpacker(32);
  std::vector<uint32_t> rows;
  unpacker.get_ids_for_value_range(5, uint64_t{1} << 40, 0, 4, data, rows);  // high behaves as 2^32 - 1
  EXPECT_EQ(rows, (std::vector<uint32_t>{1, 2, 3}));
  // A low bound of 2^32 must not be narrowed to 0, which would select all four rows.
  unpacker.get_ids_for_value_range(uint64_t{1} << 32, UINT64_MAX, 0, 4, data, rows);
  EXPECT_TRUE(rows.empty());
  unpacker.get_ids_for_value_range(0, UINT64_MAX, 3, 3, data, rows);
  EXPECT_TRUE(rows.empty());
  // An end before the start counts as empty; computing end - start here would wrap to a huge row
  // count.
  unpacker.get_ids_for_value_range(0, UINT64_MAX, 3, 1, data, rows);
  EXPECT_TRUE(rows.empty());
}

TEST(BitUnpackerTest, RangeSelectionOverShortDataThrows) {
  const auto values = random_values(64, 13, 9);
  auto data = pack(values, 13);
  // 64 values of 13 bits fill exactly 104 bytes, so dropping one makes the data too short. Width
  // 40 would need 320 bytes and shows that the check also precedes the row-by-row path.
  data.pop_back();
  std::vector<uint32_t> rows;
  for (const uint32_t width : {13u, 40u}) {
    try {
      BitUnpacker(width).get_ids_for_value_range(0, UINT64_MAX, 0, 64, data, rows);
      ADD_FAILURE() << "expected an IoError";
    } catch (const IoError& error) {
      EXPECT_STREQ(error.what(), "Requested index is out of bounds.");
    }
  }
}

TEST(BitUnpackerDeathTest, GetBeyondTheDataIsFatal) {
  const std::vector<uint8_t> data(3, 0xFF);
  // Index 3 at width 8 addresses byte 3, the first one past the three available.
  EXPECT_DEATH((void)BitUnpacker(8).get(3, data), "index out of bounds");
}

TEST(BitPackerTest, PartialLastWordTakesOnlyItsBytes) {
  EXPECT_EQ(pack({1, 0, 1}, 1), (std::vector<uint8_t>{0b101}));
  // The second value lands 12 bits up, giving 0xDEFABC, whose 24 bits are written lowest byte
  // first.
  EXPECT_EQ(pack({0xABC, 0xDEF}, 12), (std::vector<uint8_t>{0xBC, 0xFA, 0xDE}));
  EXPECT_TRUE(pack({0, 0, 0}, 0).empty());
  // A full-width value fills the word exactly, so nothing is left over to add a ninth byte.
  EXPECT_EQ(pack({~uint64_t{0}}, 64), std::vector<uint8_t>(8, 0xFF));
}

}  // namespace
}  // namespace kerrix_bitpacker
