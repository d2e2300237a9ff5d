/*
 * Checks how typed values become u64 codes and how columns of those codes are written, reopened
 * and searched. The column tests build their data through the real writer and read the bytes back,
 * so a failure can lie in the mapping, the codec or the reader. Range searches take inclusive
 * value bounds and a half-open row range, and a randomized test compares them with a plain filter.
 * The last tests read a column through a row index and fill in a default for rows without a value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "kerrix_columnar/column_index/column_index_writer.h"
#include "kerrix_columnar/column_values/first_or_default_column_values.h"
#include "kerrix_columnar/column_values/u64_column_values.h"
#include "test_util.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::VecWriter;
using testing::owned;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Writes the values with one of the candidate codecs and reopens the resulting bytes, so reads go
// through the stored form. Passing a single candidate pins the codec under test.
template <typename T>
std::shared_ptr<const ColumnValues<T>> column_of(std::span<const T> values, std::vector<CodecType> candidates) {
  VecWriter out;
  write_u64_column_values<T>(SpanIterable<T>(values), candidates, out);
  return open_u64_column_values<T>(owned(std::move(out).take()));
}

std::shared_ptr<const ColumnValues<uint64_t>> u64_column_of_codes(const std::vector<uint64_t>& codes) {
  return column_of<uint64_t>(std::span<const uint64_t>(codes), {CodecType::Bitpacked});
}

TEST(MonotonicMapping, SignedAndFloatCodes) {
  // Signed integers are coded by flipping the sign bit: -1 is all ones, so its code is
  // 0x7FFF'FFFF'FFFF'FFFF, one below the code of 0.
  EXPECT_EQ(to_ordered_u64(int64_t{-1}), 0x7FFF'FFFF'FFFF'FFFFu);
  EXPECT_EQ(to_ordered_u64(int64_t{0}), 0x8000'0000'0000'0000u);
  EXPECT_EQ(to_ordered_u64(std::numeric_limits<int64_t>::min()), 0u);
  EXPECT_EQ(to_ordered_u64(std::numeric_limits<int64_t>::max()), UINT64_MAX);
  // A non-negative double gets its sign bit set and a negative one has all bits inverted. The two
  // zeros therefore get neighbouring codes although they compare equal as doubles.
  EXPECT_EQ(to_ordered_u64(0.0), 0x8000'0000'0000'0000u);
  EXPECT_EQ(to_ordered_u64(-0.0), 0x7FFF'FFFF'FFFF'FFFFu);
  // NaN has a place in the code order too: below minus infinity with the sign bit set, above plus
  // infinity without it.
  EXPECT_LT(to_ordered_u64(-std::nan("")), to_ordered_u64(-kInf));
  EXPECT_GT(to_ordered_u64(std::nan("")), to_ordered_u64(kInf));
  // Decoding a code too wide for the type does not fail: the uint32_t keeps the low 32 bits, here
  // 5, and a nonzero code reads as true.
  EXPECT_EQ(from_ordered_u64<uint32_t>(0x1'0000'0005), 5u);
  EXPECT_TRUE(from_ordered_u64<bool>(2));
}

template <typename T>
void check_order(const std::function<T(std::mt19937_64&)>& draw) {
  std::mt19937_64 random(3);
  for (int i = 0; i < 2000; ++i) {
    const T a = draw(random);
    const T b = draw(random);
    // Compares codes instead of values, because 0.0 == -0.0 would hide a lost sign.
    EXPECT_TRUE(to_ordered_u64(from_ordered_u64<T>(to_ordered_u64(a))) == to_ordered_u64(a));
    // Checking both directions also covers equal values: when neither is less, neither code may be
    // less.
    EXPECT_EQ(a < b, to_ordered_u64(a) < to_ordered_u64(b));
    EXPECT_EQ(b < a, to_ordered_u64(b) < to_ordered_u64(a));
  }
}

TEST(MonotonicMapping, OrderAndRoundTripOfEveryType) {
  check_order<uint64_t>([](std::mt19937_64& r) { return r(); });
  check_order<uint32_t>([](std::mt19937_64& r) { return static_cast<uint32_t>(r()); });
  check_order<int64_t>([](std::mt19937_64& r) { return static_cast<int64_t>(r()); });
  check_order<DateTime>([](std::mt19937_64& r) { return DateTime::from_timestamp_nanos(static_cast<int64_t>(r())); });
  check_order<double>([](std::mt19937_64& r) {
    const double v = std::bit_cast<double>(r());
    // NaN is unordered under < but its code is ordered, so it would break the comparison in
    // check_order; a fixed number takes its place.
    return std::isnan(v) ? 1.5 : v;
  });
  check_order<bool>([](std::mt19937_64& r) { return r() % 2 == 0; });
}

TEST(MonotonicMapping, CoercionsSaturate) {
  // Conversion from double maps NaN to 0, clamps values outside the target range to its nearest
  // end, and drops the fraction towards zero, so -2.7 gives -2.
  EXPECT_EQ(I64AsF64::inverse(std::nan("")), 0);
  EXPECT_EQ(I64AsF64::inverse(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(I64AsF64::inverse(-1e300), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(I64AsF64::inverse(-2.7), -2);
  EXPECT_EQ(U64AsF64::inverse(std::nan("")), 0u);
  EXPECT_EQ(U64AsF64::inverse(-5.0), 0u);
  EXPECT_EQ(U64AsF64::inverse(kInf), UINT64_MAX);
  EXPECT_EQ(U64AsF64::inverse(2.9), 2u);
  // Between the two integer types the bits are kept, so the largest uint64_t becomes -1 and back.
  EXPECT_EQ(U64AsI64::forward(UINT64_MAX), -1);
  EXPECT_EQ(I64AsU64::forward(-1), UINT64_MAX);

  const auto signed_column = column_of<int64_t>(std::vector<int64_t>{-3, 0, 7}, {CodecType::Bitpacked});
  const auto as_f64 = map_column_values<I64AsF64>(signed_column);
  EXPECT_EQ(as_f64->get_val(0), -3.0);
  EXPECT_EQ(as_f64->max_value(), 7.0);
  const auto ordered = map_column_values<ToOrderedU64<int64_t>>(signed_column);
  EXPECT_EQ(ordered->get_val(1), 0x8000'0000'0000'0000u);
  std::vector<uint32_t> hits;
  // The mapped column holds codes, so the bounds must be codes as well. The range -3 to 0 covers
  // rows 0 and 1 but not the 7 in row 2.
  ordered->row_ids_in_value_range(to_ordered_u64(int64_t{-3}), to_ordered_u64(int64_t{0}), {0, 3}, hits);
  EXPECT_EQ(hits, (std::vector<uint32_t>{0, 1}));
}

TEST(TypedViews, SearchEdges) {
  std::vector<uint32_t> hits;
  const auto signed_column = column_of<int64_t>(std::vector<int64_t>{-10, -5, -1, 0, 5, 6, 100}, {CodecType::Bitpacked});
  signed_column->row_ids_in_value_range(-5, 5, {0, 7}, hits);
  EXPECT_EQ(hits, (std::vector<uint32_t>{1, 2, 3, 4}));

  const auto floats = column_of<double>(std::vector<double>{0.0, -0.0, 1.0, -1.0}, {CodecType::Bitpacked});
  hits.clear();
  // The search compares codes, so 0.0 to 0.0 misses the -0.0 in row 1. Lowering the bound to -0.0
  // takes in both rows.
  floats->row_ids_in_value_range(0.0, 0.0, {0, 4}, hits);
  EXPECT_EQ(hits, (std::vector<uint32_t>{0}));
  hits.clear();
  floats->row_ids_in_value_range(-0.0, 0.0, {0, 4}, hits);
  EXPECT_EQ(hits, (std::vector<uint32_t>{0, 1}));

  // A stored 2 (damaged data) reads as true but is not found as true.
  VecWriter out;
  // write_u64_codes takes raw codes and skips the bool mapping, which is how a 2 can get into the
  // column.
  write_u64_codes(SpanIterable<uint64_t>(std::vector<uint64_t>{0, 1, 2}), std::vector{CodecType::Bitpacked}, out);
  const auto bools = open_u64_column_values<bool>(owned(std::move(out).take()));
  EXPECT_TRUE(bools->get_val(2));
  hits.clear();
  bools->row_ids_in_value_range(true, true, {0, 3}, hits);
  EXPECT_EQ(hits, (std::vector<uint32_t>{1}));

  // All values are multiples of 10, so bounds between multiples must be narrowed inward: 11 to 19
  // matches nothing, and 15 to 25 matches just the 20 in row 1.
  const auto gcd = u64_column_of_codes({10, 20, 30, 10, 40});
  struct Case {
    uint64_t lower, upper;
    RowRange rows;
    std::vector<uint32_t> hits;
  };
  // Besides value bounds, the cases cover row ranges: an end of 99 is cut to the 5 rows present,
  // and reversed values or rows give no hits instead of an error.
  const std::vector<Case> cases = {
      {11, 19, {0, 5}, {}},         {10, 10, {0, 5}, {0, 3}},      {15, 25, {0, 5}, {1}},
      {0, 5, {0, 5}, {}},           {0, UINT64_MAX, {1, 4}, {1, 2, 3}}, {0, UINT64_MAX, {3, 99}, {3, 4}},
      {30, 10, {0, 5}, {}},         {41, 50, {0, 5}, {}},          {10, 40, {4, 2}, {}},
  };
  for (const auto& c : cases) {
    hits.clear();
    gcd->row_ids_in_value_range(c.lower, c.upper, c.rows, hits);
    EXPECT_EQ(hits, c.hits) << c.lower << ".." << c.upper;
  }
}

// Every codec and typed view against a brute-force filter over random ranges.
template <typename T>
void search_matches_brute_force(const std::function<T(uint64_t, std::mt19937_64&)>& draw) {
  std::mt19937_64 random(17);
  for (const auto& candidates : std::vector<std::vector<CodecType>>{
           {CodecType::Bitpacked}, {CodecType::Linear}, {CodecType::BlockwiseLinear}}) {
    // An array rather than a vector: std::vector<bool> holds no bool objects to span.
    const auto storage = std::make_unique<T[]>(1500);
    const std::span<T> values(storage.get(), 1500);
    for (uint64_t i = 0; i < values.size(); ++i) values[i] = draw(i, random);
    const auto column = column_of<T>(std::span<const T>(values), candidates);
    const auto n = static_cast<uint32_t>(values.size());
    for (int q = 0; q < 60; ++q) {
      // Bounds are drawn from the stored values, so both ends of the range are matched exactly and
      // an exclusive comparison would show up.
      T lower = values[random() % n];
      T upper = values[random() % n];
      // Every third query keeps the drawn order, so reversed bounds occur and must find nothing.
      if (q % 3 != 0 && upper < lower) std::swap(lower, upper);
      // Start and end are drawn independently and may pass the last row, which gives empty,
      // reversed and overlong row ranges.
      const RowRange rows{static_cast<uint32_t>(random() % (n + 10)), static_cast<uint32_t>(random() % (n + 100))};
      std::vector<uint32_t> expected;
      for (uint32_t i = rows.start; i < std::min(rows.end, n); ++i) {
        if (lower <= values[i] && values[i] <= upper) expected.push_back(i);
      }
      std::vector<uint32_t> hits;
      column->row_ids_in_value_range(lower, upper, rows, hits);
      // Comparing whole vectors also demands ascending row ids without duplicates.
      ASSERT_EQ(hits, expected);
    }
  }
}

TEST(TypedViews, SearchMatchesBruteForce) {
  search_matches_brute_force<uint64_t>([](uint64_t i, std::mt19937_64& r) { return 1000 + 10 * (i + r() % 50); });
  search_matches_brute_force<int64_t>(
      [](uint64_t i, std::mt19937_64& r) { return static_cast<int64_t>(i) * 3 - 2000 + static_cast<int64_t>(r() % 9); });
  search_matches_brute_force<double>([](uint64_t, std::mt19937_64& r) { return static_cast<double>(r() % 400) - 200.5; });
  search_matches_brute_force<DateTime>([](uint64_t i, std::mt19937_64& r) {
    // The shift by 500'000'000 makes the timestamps negative up to row 499 and non-negative from
    // row 500, so searches cross zero.
    return DateTime::from_timestamp_nanos(static_cast<int64_t>(1'000'000 * i + r() % 1000) - 500'000'000);
  });
  search_matches_brute_force<bool>([](uint64_t, std::mt19937_64& r) { return r() % 3 == 0; });
  search_matches_brute_force<uint64_t>([](uint64_t, std::mt19937_64& r) { return r(); });
}

TEST(FirstOrDefault, OptionalColumn) {
  VecWriter out;
  const std::vector<uint32_t> rows = {0, 2};
  const SpanIterable<uint32_t> non_null(rows);
  write_column_index(WritableOptionalIndex{3, non_null}, out);
  const FirstOrDefaultColumnValues view(open_column_index(owned(std::move(out).take())), u64_column_of_codes({7, 9}),
                                        0);
  EXPECT_EQ(view.value_count(), 3u);
  std::vector<uint64_t> values(3);
  view.fill_range(0, values);
  // Rows 0 and 2 hold the stored 7 and 9, and row 1 gets the default 0, which then also counts as
  // the minimum and can be found by a search.
  EXPECT_EQ(values, (std::vector<uint64_t>{7, 0, 9}));
  EXPECT_EQ(view.min_value(), 0u);
  EXPECT_EQ(view.max_value(), 9u);
  std::vector<uint32_t> hits;
  view.row_ids_in_value_range(0, 0, {0, 3}, hits);
  EXPECT_EQ(hits, (std::vector<uint32_t>{1}));
}

TEST(FirstOrDefault, OtherIndexes) {
  const FirstOrDefaultColumnValues empty(ColumnIndex(EmptyIndex{4}), u64_column_of_codes({}), 5);
  // With an empty index the value count is 0 although the index spans 4 rows, yet get_val still
  // answers with the default.
  EXPECT_EQ(empty.value_count(), 0u);
  EXPECT_EQ(empty.get_val(2), 5u);
  EXPECT_FALSE(empty.iter_values().next().has_value());

  const FirstOrDefaultColumnValues full(ColumnIndex(FullIndex{}), u64_column_of_codes({4, 8}), 100);
  EXPECT_EQ(full.value_count(), 2u);
  // No row lacks a value under a full index, so the default 100 stays out of the maximum.
  EXPECT_EQ(full.max_value(), 8u);

  VecWriter out;
  // Start offsets: row 0 owns values 0 and 1, row 1 owns none, and row 2 owns value 2. Row 0 reads
  // as 30, its first value and not its smallest.
  const std::vector<uint32_t> offsets = {0, 2, 2, 3};
  const SpanIterable<uint32_t> starts(offsets);
  write_column_index(WritableMultivaluedIndex{starts}, out);
  const FirstOrDefaultColumnValues multi(open_column_index(owned(std::move(out).take())),
                                         u64_column_of_codes({30, 20, 40}), 1);
  EXPECT_EQ(multi.value_count(), 3u);
  EXPECT_EQ(multi.get_val(0), 30u);
  EXPECT_EQ(multi.get_val(1), 1u);
  EXPECT_EQ(multi.get_val(2), 40u);
  EXPECT_EQ(multi.min_value(), 1u);
}

}  // namespace
}  // namespace kerrix_columnar
