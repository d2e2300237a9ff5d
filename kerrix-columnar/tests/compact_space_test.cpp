/*
 * Checks how columns of 128-bit values are mapped to small codes, stored, reopened and searched.
 * Some tests build a CompactSpace directly to pin its ranges and widths; others write a column to
 * memory and open the bytes as 128-bit values, compact codes or IPv6 addresses. The randomized
 * test compares value queries with a plain scan of the input vector, and its fixed seed makes a
 * failure repeatable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "kerrix_columnar/column_values/u128_column_values.h"
#include "test_util.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::IoErrorKind;
using kerrix_common::VecWriter;
using testing::expect_io_error;
using testing::owned;

constexpr u128 kMax = ~u128{0};

// The set drops duplicates, but the count passed beside it keeps them, because each row stores a
// code: {77, 77, 77} gives one distinct value and a count of 3.
CompactSpace space_of(const std::vector<u128>& values) {
  return get_compact_space(std::set<u128>(values.begin(), values.end()), static_cast<uint32_t>(values.size()),
                           kRangeCostBits);
}

std::vector<uint8_t> write(const std::vector<u128>& values) {
  VecWriter out;
  write_u128_column_values(SpanIterable<u128>(values), out);
  return std::move(out).take();
}

TEST(CompactSpace, Building) {
  struct Case {
    const char* name;
    std::vector<u128> values;
    std::vector<CompactRange> ranges;
    uint32_t num_bits;
  };
  // Codes start at 1 and run on from one range to the next, and the width must hold the highest
  // code. {10, 13} as one range fills codes 1 to 4 and needs 3 bits; 0 and kMax in two ranges take
  // codes 1 and 2 and need 2.
  const std::vector<Case> cases = {
      {"no values", {}, {{0, 0, 1}}, 1},
      {"one value", {77, 77, 77}, {{77, 77, 1}}, 1},
      {"gap of 2", {10, 13}, {{10, 13, 1}}, 3},
      {"gap of 3, 36 values", std::vector<u128>(18, 10), {{10, 14, 1}}, 3},
      {"extremes", {0, kMax}, {{0, 0, 1}, {kMax, kMax, 2}}, 2},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // The length of 18 singles out the gap-of-3 case, which gets its 18 copies of 14 here.
    if (c.values.size() == 18) c.values.insert(c.values.end(), 18, 14);
    const CompactSpace space = space_of(c.values);
    EXPECT_EQ(space.ranges(), c.ranges);
    EXPECT_EQ(space.num_bits(), c.num_bits);
  }
  // One row more than the 36 above tips the balance. Cutting at the gap lowers the highest code
  // from 5 to 2 and the width from 3 bits to 2, saving 37 bits instead of 36.
  std::vector<u128> cut(19, 10);
  cut.insert(cut.end(), 18, 14);
  EXPECT_EQ(space_of(cut).ranges(), (std::vector<CompactRange>{{10, 10, 1}, {14, 14, 2}}));
  const CompactSpace pair = space_of({10, 13});
  EXPECT_EQ(pair.encode(10).code(), 1u);
  EXPECT_EQ(pair.encode(13).code(), 4u);
}

TEST(CompactSpace, WideSpreadIsCutToThirtyTwoBits) {
  std::vector<u128> values;
  // Neighbours lie 2^100 apart, so 32 bits suffice only if the gaps are cut out.
  for (u128 i = 0; i < 8; ++i) values.push_back(i << 100);
  const CompactSpace space = space_of(values);
  EXPECT_LE(space.num_bits(), 32u);
  for (u128 v : values) EXPECT_EQ(space.decode(*space.encode(v).code()), v);
}

TEST(CompactSpace, EmptyAndSingleColumnBytes) {
  const auto column = open_u128_column_values(owned(write({})));
  EXPECT_EQ(column->value_count(), 0u);
  const auto one = open_u128_column_values(owned(write({kMax})));
  EXPECT_EQ(one->get_val(0), kMax);
  EXPECT_EQ(one->get_val(1), kMax);  // past the end: the minimum
}

TEST(CompactSpace, RangeSearchAroundGaps) {
  std::vector<u128> values;
  for (int i = 0; i < 40; ++i) values.push_back(i % 2 == 0 ? 10 : 1000);
  const auto column = open_u128_column_values(owned(write(values)));
  std::vector<uint32_t> hits;
  column->row_ids_in_value_range(20, 900, {0, 40}, hits);
  EXPECT_TRUE(hits.empty());
  column->row_ids_in_value_range(20, 1000, {0, 40}, hits);
  EXPECT_EQ(hits.size(), 20u);
  EXPECT_EQ(hits[0], 1u);
  // hits still holds 20 rows from the previous query, so the empty result also shows that a query
  // replaces old contents.
  column->row_ids_in_value_range(0, 5, {0, 40}, hits);
  EXPECT_TRUE(hits.empty());
  column->row_ids_in_value_range(1001, kMax, {0, 40}, hits);
  EXPECT_TRUE(hits.empty());
}

std::vector<u128> ipv6_set(int kind, std::mt19937_64& random) {
  std::vector<u128> values;
  const int n = 1 + static_cast<int>(random() % 3000);
  for (int i = 0; i < n; ++i) {
    u128 v = 0;
    switch (kind) {
      case 0: {  // IPv4-mapped, clustered in a few /16 networks
        const uint32_t network = static_cast<uint32_t>(random() % 4) * 0x0A0B0000u;
        v = (u128{0xFFFF} << 32) | (network + random() % 2000);
        break;
      }
      case 1: v = (u128{random()} << 64) | random(); break;
      // At most ten distinct values, five at each end of the 128-bit range, give many duplicates
      // around one huge gap.
      default: v = random() % 2 == 0 ? random() % 5 : kMax - random() % 5; break;
    }
    values.push_back(v);
  }
  return values;
}

TEST(CompactSpace, Property) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::mt19937_64 random(11);
  for (int round = 0; round < 30; ++round) {
    const auto values = ipv6_set(round % 3, random);
    const auto bytes = write(values);
    const auto column = open_u128_column_values(owned(bytes));
    const auto codes = open_u128_as_compact_u64(owned(bytes));
    const auto addresses = open_u128_as_ipv6(owned(bytes));
    const auto n = static_cast<uint32_t>(values.size());
    ASSERT_EQ(column->value_count(), n);
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(column->get_val(i), values[i]);
      ASSERT_EQ(addresses->get_val(i), ipv6_from_u128(values[i]));
      // Two partners per row instead of all rows keep the order check linear in n.
      for (uint32_t j : {i / 2, (i + 13) % n}) {
        ASSERT_EQ(values[i] < values[j], codes->get_val(i) < codes->get_val(j));
      }
    }
    for (int q = 0; q < 40; ++q) {
      // Each bound is a stored value or one step beside it, and unsigned arithmetic wraps: 0 - 1
      // becomes kMax. The two are drawn independently, so lower can exceed upper, and the expected
      // list is then empty.
      u128 lower = values[random() % n] + (random() % 3) - 1;
      u128 upper = values[random() % n] + (random() % 3) - 1;
      if (q % 7 == 0) std::swap(lower, upper);
      const uint32_t start = static_cast<uint32_t>(random() % (n + 5));
      const uint32_t end = static_cast<uint32_t>(random() % (n + 20));
      std::vector<uint32_t> expected;
      for (uint32_t i = start; i < std::min(end, n); ++i) {
        if (lower <= values[i] && values[i] <= upper) expected.push_back(i);
      }
      std::vector<uint32_t> hits;
      column->row_ids_in_value_range(lower, upper, {start, end}, hits);
      ASSERT_EQ(hits, expected);
      hits.clear();
      addresses->row_ids_in_value_range(ipv6_from_u128(lower), ipv6_from_u128(upper), {start, end}, hits);
      ASSERT_EQ(hits, expected);
      const uint64_t code_low = random() % (n + 3);
      const uint64_t code_high = random() % (n + 3);
      std::vector<uint32_t> expected_codes;
      for (uint32_t i = start; i < std::min(end, n); ++i) {
        if (code_low <= codes->get_val(i) && codes->get_val(i) <= code_high) expected_codes.push_back(i);
      }
      hits.clear();
      codes->row_ids_in_value_range(code_low, code_high, {start, end}, hits);
      ASSERT_EQ(hits, expected_codes);
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
}

TEST(CompactSpace, OpenErrors) {
  auto valid = write({1, 2, 3});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  };
  // The row count comes first, 0x83 for 3, then the codec byte changed here. The footer length
  // sits in the last four bytes, low byte first: in the last case below, 3, 0, 0, 0 claims the
  // three zero bytes before it.
  std::vector<uint8_t> code_two = valid;
  code_two[1] = 2;
  const std::vector<Case> cases = {
      {"no header", {}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"no codec byte", {0x83}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"codec 2", code_two, IoErrorKind::InvalidData, "Unknown code `2.`"},
      {"no footer length", {0x83, 1, 0}, IoErrorKind::InvalidData, ""},
      {"footer too long", {0x83, 1, 9, 0, 0, 0}, IoErrorKind::InvalidData, ""},
      {"footer without flags", {0x83, 1, 0, 0, 0, 3, 0, 0, 0}, IoErrorKind::UnexpectedEof, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_io_error([&] { (void)open_u128_column_values(owned(c.bytes)); }, c.kind, c.message);
  }
}

}  // namespace
}  // namespace kerrix_columnar
