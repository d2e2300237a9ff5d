/*
 * Tests the column index by writing it to bytes, reopening it and querying the result. Fixed cases
 * pin the exact bytes and the block sizes, while two seeded random tests compare lookups with
 * plain vectors that hold the expected answer. The last test feeds damaged bytes to the opener and
 * expects an I/O error for each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "kerrix_columnar/column_index/column_index.h"
#include "kerrix_columnar/column_index/column_index_writer.h"
#include "kerrix_columnar/column_values/u64_column_values.h"
#include "test_util.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::IoErrorKind;
using kerrix_common::VecWriter;
using testing::expect_io_error;
using testing::hex;
using testing::owned;

// Also checks that the returned length equals the bytes written, the number a column stores behind
// its values.
std::vector<uint8_t> write_optional(uint32_t num_rows, const std::vector<uint32_t>& rows) {
  VecWriter out;
  const SpanIterable<uint32_t> non_null(rows);
  const uint32_t len = write_column_index(WritableOptionalIndex{num_rows, non_null}, out);
  EXPECT_EQ(len, out.bytes().size());
  return std::move(out).take();
}

OptionalIndex open_optional(const std::vector<uint8_t>& bytes) {
  const ColumnIndex index = open_column_index(owned(bytes));
  // Throws std::bad_variant_access if the bytes opened as another kind of index, which fails the
  // test.
  return std::get<OptionalIndex>(index.kind());
}

// The first `count` rows of a block, in ascending order.
std::vector<uint32_t> block_rows(uint32_t block, uint32_t count) {
  std::vector<uint32_t> rows;
  for (uint32_t i = 0; i < count; ++i) rows.push_back(block * kOptionalBlockRows + i);
  return rows;
}

TEST(ColumnIndex, OptionalWithoutValues) {
  const auto bytes = write_optional(10, {});
  // 01 is the optional code, 8A is the row count 10 as a VInt (0x0A with the high bit marking its
  // last byte), and 00 00 is a block table of no entries.
  EXPECT_EQ(hex(bytes), "01 8A 00 00");
  const OptionalIndex index = open_optional(bytes);
  EXPECT_EQ(index.num_rows(), 10u);
  // Row 10 is one past the end: rank accepts it and contains answers false.
  for (uint32_t row = 0; row <= 10; ++row) {
    EXPECT_EQ(index.rank(row), 0u);
    EXPECT_FALSE(index.contains(row));
  }
  EXPECT_EQ(open_column_index(owned(bytes)).value_row_ids(3).end, 0u);
}

TEST(ColumnIndex, OptionalBlockForms) {
  struct Case {
    uint32_t rows_in_block;
    bool dense;
    size_t block_bytes;
  };
  // A sparse block takes two bytes per row, so 5,119 rows need 10,238. At 5,120 rows that would
  // reach the 10,240 bytes a dense block takes at any fill, and the form switches.
  for (const Case& c : {Case{5'119, false, 10'238}, Case{5'120, true, 10'240}, Case{65'536, true, 10'240}}) {
    SCOPED_TRACE(c.rows_in_block);
    const auto bytes = write_optional(70'000, block_rows(0, c.rows_in_block));
    // cardinality, VInt 70,000 (3 bytes), the block, one table entry, the entry count.
    EXPECT_EQ(bytes.size(), 1 + 3 + c.block_bytes + 4 + 2);
    const OptionalIndex index = open_optional(bytes);
    EXPECT_EQ(index.blocks()[0].dense, c.dense);
    // The table entry holds the row count minus one, low byte first, ahead of the two-byte entry
    // count. That is how 65,536 rows fit in 16 bits.
    EXPECT_EQ(bytes[bytes.size() - 4] | bytes[bytes.size() - 3] << 8, static_cast<int>(c.rows_in_block - 1));
    // rank counts the rows with a value before the given one, so the last of them has rank count -
    // 1. Row 69,999 lies in the empty second block and sees them all.
    EXPECT_EQ(index.rank(c.rows_in_block - 1), c.rows_in_block - 1);
    EXPECT_EQ(index.rank(69'999), c.rows_in_block);
  }
}

TEST(ColumnIndex, BlockTableCoversTheRows) {
  // 65,536 rows fill one block exactly; one more row opens a second, even with no value in it.
  EXPECT_EQ(open_optional(write_optional(65'536, {1})).blocks().size(), 1u);
  EXPECT_EQ(open_optional(write_optional(65'537, {1})).blocks().size(), 2u);
  // Blocks 0 and 2 hold rows, block 1 none.
  std::vector<uint32_t> rows = block_rows(0, 3);
  rows.push_back(2 * kOptionalBlockRows + 5);
  const OptionalIndex index = open_optional(write_optional(150'000, rows));
  ASSERT_EQ(index.blocks().size(), 3u);
  // A row in the empty block still counts the three values of block 0.
  EXPECT_EQ(index.rank(kOptionalBlockRows + 10), 3u);
  // `start` is a byte offset: block 0 is sparse with three rows of two bytes, and block 1 takes
  // none.
  EXPECT_EQ(index.blocks()[2].start, 6u);
  EXPECT_EQ(index.rank(150'000), index.num_non_null_rows());
  EXPECT_EQ(index.num_non_null_rows(), 4u);
}

// A random optional index against a plain vector of flags.
TEST(ColumnIndex, OptionalProperty) {
  // Checked at the end of each round, so a lookup that became far too slow fails the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::mt19937 random(5);
  for (int round = 0; round < 24; ++round) {
    // Round 0 covers an index of no rows. The others go up to 300,000 rows, which is five blocks.
    const uint32_t num_rows = round == 0 ? 0 : random() % 300'001;
    std::vector<char> flags(num_rows);
    for (uint32_t block = 0; block * kOptionalBlockRows < num_rows; ++block) {
      const uint32_t kind = random() % 4;  // empty, sparse, dense, full
      // At 1% a whole block holds about 655 rows and stays sparse; at 50% it holds about 32,768
      // and is dense.
      const double density = kind == 0 ? 0.0 : kind == 1 ? 0.01 : kind == 2 ? 0.5 : 1.0;
      std::bernoulli_distribution has_value(density);
      for (uint32_t row = block * kOptionalBlockRows; row < std::min(num_rows, (block + 1) * kOptionalBlockRows);
           ++row) {
        flags[row] = has_value(random) ? 1 : 0;
      }
    }
    std::vector<uint32_t> rows;
    for (uint32_t row = 0; row < num_rows; ++row) {
      if (flags[row]) rows.push_back(row);
    }
    const auto bytes = write_optional(num_rows, rows);
    const ColumnIndex column_index = open_column_index(owned(bytes));
    const OptionalIndex& index = std::get<OptionalIndex>(column_index.kind());
    ASSERT_EQ(index.num_non_null_rows(), rows.size());
    uint32_t rank = 0;
    // Rows only move forward, so the expected rank can be advanced along with them instead of
    // being counted anew.
    for (uint32_t row = 0; row < num_rows; row += 1 + random() % 7) {
      while (rank < rows.size() && rows[rank] < row) ++rank;
      ASSERT_EQ(index.rank(row), rank) << row;
      ASSERT_EQ(index.contains(row), flags[row] != 0) << row;
      const RowRange values = column_index.value_row_ids(row);
      ASSERT_EQ(values.end - values.start, flags[row] ? 1u : 0u);
      // For a row without a value only the length of the range is checked, not where it starts.
      if (flags[row]) {
        ASSERT_EQ(values.start, rank);
      }
    }
    EXPECT_EQ(index.rank(num_rows), rows.size());
    std::vector<uint32_t> iterated;
    OptionalIndexRowIterator it(index);
    while (auto row = it.next()) iterated.push_back(*row);
    ASSERT_EQ(iterated, rows);
    std::vector<uint32_t> ranks;
    for (uint32_t r = 0; r < rows.size(); r += 1 + random() % 50) ranks.push_back(r);
    std::vector<uint32_t> selected = ranks;
    // In an optional index a value's id is its rank, so selecting rank r must give the r-th row
    // that has a value.
    column_index.select_batch_in_place(0, selected);
    for (size_t k = 0; k < ranks.size(); ++k) ASSERT_EQ(selected[k], rows[ranks[k]]);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
}

ColumnIndex multivalued(const std::vector<uint32_t>& start_offsets) {
  VecWriter out;
  const SpanIterable<uint32_t> offsets(start_offsets);
  write_column_index(WritableMultivaluedIndex{offsets}, out);
  EXPECT_EQ(out.bytes()[0], 2);
  return open_column_index(owned(std::move(out).take()));
}

TEST(ColumnIndex, Multivalued) {
  // Rows: 0 → {0, 1}, 1 → {}, 2 → {2}, 3 → {3, 4, 5}.
  const ColumnIndex index = multivalued({0, 2, 2, 3, 6});
  EXPECT_EQ(index.cardinality(), IndexCardinality::Multivalued);
  // Five offsets describe four rows, as each row ends where the next begins.
  EXPECT_EQ(std::get<MultivaluedIndex>(index.kind()).num_rows(), 4u);
  const auto range = [&](uint32_t row) {
    const RowRange r = index.value_row_ids(row);
    return std::pair(r.start, r.end);
  };
  EXPECT_EQ(range(0), std::pair(0u, 2u));
  EXPECT_EQ(range(1), std::pair(2u, 2u));
  EXPECT_EQ(range(3), std::pair(3u, 6u));

  struct Case {
    uint32_t first_row;
    std::vector<uint32_t> values;
    std::vector<uint32_t> rows;
  };
  // The list of value ids is replaced by the rows that own them, each row once: 1, 2 and 4 lie in
  // rows 0, 2 and 3. Starting from row 2 still gives absolute row ids.
  const std::vector<Case> cases = {
      {0, {}, {}},
      {0, {0, 1}, {0}},
      {0, {1, 2, 4}, {0, 2, 3}},
      {2, {3, 4, 5}, {3}},
      {0, {0, 3, 5}, {0, 3}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> list = c.values;
    index.select_batch_in_place(c.first_row, list);
    EXPECT_EQ(list, c.rows) << ::testing::PrintToString(c.values);
  }
}

TEST(ColumnIndex, MultivaluedSelectMatchesBruteForce) {
  std::mt19937 random(9);
  std::vector<uint32_t> offsets = {0};
  // Zero to three values per row, so empty rows, which repeat an offset, are common.
  for (int row = 0; row < 5'000; ++row) offsets.push_back(offsets.back() + random() % 4);
  const ColumnIndex index = multivalued(offsets);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint32_t> values;
    for (uint32_t v = 0; v < offsets.back(); ++v) {
      if (random() % 5 == 0) values.push_back(v);
    }
    std::vector<uint32_t> expected;
    for (uint32_t v : values) {
      // The first offset above v ends v's row. For offsets {0, 2, 2, 3, 6} and v = 2 that is
      // position 3, hence row 2, which passes over the empty row 1.
      const auto row = static_cast<uint32_t>(std::upper_bound(offsets.begin(), offsets.end(), v) - offsets.begin() - 1);
      // Values ascend, so hits in the same row are adjacent and comparing with the last one is
      // enough.
      if (expected.empty() || expected.back() != row) expected.push_back(row);
    }
    index.select_batch_in_place(0, values);
    ASSERT_EQ(values, expected);
  }
}

TEST(ColumnIndex, FullAndEmpty) {
  VecWriter out;
  EXPECT_EQ(write_column_index(WritableFullIndex{}, out), 1u);
  EXPECT_EQ(hex(out.bytes()), "00");
  // Bytes after a full index's code are not looked at.
  const ColumnIndex full = open_column_index(owned({0, 0xFF, 0xFF}));
  EXPECT_EQ(full.cardinality(), IndexCardinality::Full);
  EXPECT_EQ(full.value_row_ids(7).start, 7u);
  EXPECT_EQ(full.value_row_ids(7).end, 8u);
  std::vector<uint32_t> list = {1, 4};
  // Value ids equal row ids here, so the list stays as it was.
  full.select_batch_in_place(0, list);
  EXPECT_EQ(list, (std::vector<uint32_t>{1, 4}));

  const ColumnIndex empty(EmptyIndex{5});
  EXPECT_EQ(empty.cardinality(), IndexCardinality::Optional);
  // With no rows at all, no row lacks a value, and the index counts as full.
  EXPECT_EQ(ColumnIndex(EmptyIndex{0}).cardinality(), IndexCardinality::Full);
  EXPECT_EQ(empty.value_row_ids(3).end, 0u);
  empty.select_batch_in_place(0, list);
  EXPECT_TRUE(list.empty());
}

TEST(ColumnIndex, OpenErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  };
  // Each case breaks one part of the layout. 0x0A lacks the high bit, so the VInt runs on into the
  // entry count. An entry of block 0 with stored count 1 means two rows, or four bytes, and none
  // are there. Block 1 cannot exist among 10 rows, and a stored count of 20 claims 21 rows in a
  // block of 10.
  const std::vector<Case> cases = {
      {"empty", {}, IoErrorKind::UnexpectedEof, "Failed to deserialize column index. Empty buffer."},
      {"code 3", {3}, IoErrorKind::InvalidData, "Invalid data"},
      {"optional without count", {1, 0x8A}, IoErrorKind::InvalidData, ""},
      {"VInt into the count", {1, 0x0A, 0x00, 0x00}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"table too long", {1, 0x8A, 0x01, 0x00}, IoErrorKind::InvalidData, ""},
      {"block data too short", {1, 0x8A, 0, 0, 1, 0, 1, 0}, IoErrorKind::InvalidData, ""},
      {"block beyond rows", {1, 0x8A, 0, 0, 1, 0, 0, 0, 1, 0}, IoErrorKind::InvalidData, ""},
      {"more rows than the block", {1, 0x8A, 0, 0, 0, 0, 20, 0, 1, 0}, IoErrorKind::InvalidData, ""},
      {"multivalued without codec", {2}, IoErrorKind::InvalidData, "Failed to read codec type"},
      {"multivalued codec 7", {2, 7}, IoErrorKind::InvalidData, "Failed to read codec type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_io_error([&] { (void)open_column_index(owned(c.bytes)); }, c.kind, c.message);
  }
}

}  // namespace
}  // namespace kerrix_columnar
