// The columnar writer's in-memory side: operation log bytes, cardinality and numerical type
// bookkeeping, the row remap, memory accounting and the caller-contract stops.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "kerrix_columnar/columnar/column_writers.h"
#include "kerrix_columnar/columnar/columnar_writer.h"
#include "kerrix_columnar/internal/value_index.h"
#include "test_util.h"

namespace kerrix_columnar {
namespace {

using kerrix_columnar::testing::hex;
using kerrix_stacker::MemoryArena;

template <OperationValue T>
std::string encoded(const ColumnOperation<T>& op) {
  std::vector<uint8_t> log;
  append_operation(op, log);
  return hex(log);
}

Ipv6Addr loopback() {
  Ipv6Addr addr{};
  addr[15] = 1;
  return addr;
}

// The low bits of the first byte give the payload length and 0x40 marks a value. NewDoc 300 is 02
// and then 300 as 2C 01, low byte first. Numbers add a type byte (00 I64, 01 U64, 02 F64), and
// signed ones are zigzagged, so -1 becomes 1 and 1 becomes 2. U64 0 needs no digits: 41 01 is the
// header and the type byte alone.
TEST(ColumnOperationTest, EncodesEntriesByteForByte) {
  using Id = ColumnOperation<uint32_t>;
  using Num = ColumnOperation<NumericalValue>;
  const struct {
    std::string name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"NewDoc 0", encoded(Id::new_doc(0)), "00"},
      {"NewDoc 300", encoded(Id::new_doc(300)), "02 2C 01"},
      {"U64 0", encoded(Num::value_of(NumericalValue::u64(0))), "41 01"},
      {"U64 300", encoded(Num::value_of(NumericalValue::u64(300))), "43 01 2C 01"},
      {"I64 -1", encoded(Num::value_of(NumericalValue::i64(-1))), "42 00 01"},
      {"I64 1", encoded(Num::value_of(NumericalValue::i64(1))), "42 00 02"},
      {"F64 1.0", encoded(Num::value_of(NumericalValue::f64(1.0))), "49 02 00 00 00 00 00 00 F0 3F"},
      {"Bool true", encoded(ColumnOperation<bool>::value_of(true)), "41 01"},
      {"id 0", encoded(Id::value_of(0)), "40"},
      {"id 256", encoded(Id::value_of(256)), "42 00 01"},
      {"::1", encoded(ColumnOperation<Ipv6Addr>::value_of(loopback())),
       "50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.name;
}

// Writes 2,000 entries back to back into one log, so the reader has to find each boundary from the
// entry itself; one wrong length would derail the entries after it. About a third are NewDoc
// entries.
template <OperationValue T, typename Gen>
void expect_round_trip(Gen&& generate, std::mt19937_64& rng) {
  std::vector<ColumnOperation<T>> ops;
  std::vector<uint8_t> log;
  for (int i = 0; i < 2000; ++i) {
    const auto op = rng() % 3 == 0 ? ColumnOperation<T>::new_doc(static_cast<RowId>(rng() >> (rng() % 64)))
                                   : ColumnOperation<T>::value_of(generate());
    ops.push_back(op);
    append_operation(op, log);
  }
  ColumnOperationReader<T> reader(log);
  for (const auto& expected : ops) {
    const auto got = reader.next();
    ASSERT_TRUE(got.has_value());
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    append_operation(expected, a);
    append_operation(*got, b);
    ASSERT_EQ(hex(a), hex(b));  // bytes, so that NaN payloads compare too
  }
  EXPECT_FALSE(reader.next().has_value());
}

TEST(ColumnOperationTest, RandomEntriesOfEveryKindDecodeBack) {
  std::mt19937_64 rng(7);
  // Random shifts vary the number of significant bytes, and with it the payload length.
  const auto shifted = [&] { return rng() >> (rng() % 64); };
  expect_round_trip<bool>([&] { return rng() % 2 == 0; }, rng);
  expect_round_trip<uint32_t>([&] { return static_cast<uint32_t>(shifted()); }, rng);
  expect_round_trip<Ipv6Addr>(
      [&] {
        Ipv6Addr addr{};
        for (auto& octet : addr) octet = static_cast<uint8_t>(rng());
        return addr;
      },
      rng);
  expect_round_trip<NumericalValue>(
      [&] {
        switch (rng() % 3) {
          case 0: return NumericalValue::i64(static_cast<int64_t>(shifted()) * (rng() % 2 == 0 ? 1 : -1));
          case 1: return NumericalValue::u64(shifted());
          default: return NumericalValue::f64(std::bit_cast<double>(rng()));
        }
      },
      rng);
}

// A repeat on one row outranks a gap, so {1, 1} of 2 rows is Multivalued. Missing rows at the end
// show only against num_rows: the same three records are Full for 3 rows and Optional for 4. With
// no rows nothing is missing, hence Full.
TEST(ColumnWriterTest, CardinalityFollowsTheRecordedRows) {
  const struct {
    std::string name;
    std::vector<RowId> rows;
    RowId num_rows;
    Cardinality expected;
  } cases[] = {
      {"rows 0, 1, 2 of 3", {0, 1, 2}, 3, Cardinality::Full},
      {"rows 0, 1, 2 of 4", {0, 1, 2}, 4, Cardinality::Optional},
      {"rows 0 and 2", {0, 2}, 3, Cardinality::Optional},
      {"two values on row 0", {0, 0}, 1, Cardinality::Multivalued},
      {"no value in 5 rows", {}, 5, Cardinality::Optional},
      {"no value in 0 rows", {}, 0, Cardinality::Full},
      {"a gap, then a repeat", {1, 1}, 2, Cardinality::Multivalued},
  };
  for (const auto& c : cases) {
    MemoryArena arena;
    ColumnWriter column;
    for (RowId row : c.rows) column.record(row, true, arena);
    EXPECT_EQ(column.get_cardinality(c.num_rows), c.expected) << c.name;
  }
}

TEST(ColumnWriterTest, TwoValuesOnOneRowLogOneNewDoc) {
  MemoryArena arena;
  ColumnWriter column;
  column.record(0, uint32_t{5}, arena);
  column.record(0, uint32_t{6}, arena);
  std::vector<uint8_t> buffer;
  (void)column.operation_iterator<uint32_t>(arena, std::nullopt, buffer);
  // One NewDoc for row 0 (00), then the values 5 and 6, each with its own 41 header. The second
  // value adds no row entry, which is how a replay knows that both values share a row.
  EXPECT_EQ(hex(buffer), "00 41 05 41 06");
}

// I64 is preferred while all values fit, then U64, then F64. The I64 bound is exclusive: 2^63 - 1
// fits an int64 yet yields U64. No 64-bit integer type holds both -1 and 2^63, so that pair falls
// back to F64.
TEST(NumericalTypesTest, ColumnTypeFollowsTheValues) {
  const struct {
    std::string name;
    std::vector<NumericalValue> values;
    NumericalType expected;
  } cases[] = {
      {"U64 1 and 2", {NumericalValue::u64(1), NumericalValue::u64(2)}, NumericalType::I64},
      {"U64 2^63 - 1", {NumericalValue::u64(9'223'372'036'854'775'807ULL)}, NumericalType::U64},
      {"I64 -1 with U64 2^63", {NumericalValue::i64(-1), NumericalValue::u64(9'223'372'036'854'775'808ULL)},
       NumericalType::F64},
      {"one F64", {NumericalValue::u64(1), NumericalValue::f64(0.5)}, NumericalType::F64},
      {"I64 -1", {NumericalValue::i64(-1)}, NumericalType::I64},
  };
  for (const auto& c : cases) {
    CompatibleNumericalTypes types;
    for (const auto& value : c.values) types.accept_value(value);
    EXPECT_EQ(types.numerical_type(), c.expected) << c.name;
  }
}

// Offsets number one more than the rows, and row r owns the values from offset r up to offset r +
// 1. Two values on row 0 and one on row 2 give 0, 2, 2, 3, 3: row 1 is an empty range, and row 3,
// after the last record, still gets its closing offset.
TEST(ReplayTest, MultivaluedStartOffsetsCoverEveryRow) {
  MemoryArena arena;
  ColumnWriter column;
  column.record(0, true, arena);
  column.record(0, false, arena);
  column.record(2, true, arena);
  std::vector<uint8_t> log;
  auto ops = column.operation_iterator<bool>(arena, std::nullopt, log);
  SpareBuffers buffers;
  std::vector<uint64_t> values;
  kerrix_columnar_internal::replay_operations(ops, column.get_cardinality(4), 4, buffers, values,
                                              [](bool v) { return uint64_t{v}; });
  EXPECT_EQ(buffers.start_offsets, (std::vector<uint32_t>{0, 2, 2, 3, 3}));
  EXPECT_EQ(values, (std::vector<uint64_t>{1, 0, 1}));
}

TEST(ReplayTest, RemapMovesEachRowWithItsValuesInRecordedOrder) {
  MemoryArena arena;
  ColumnWriter column;
  const uint32_t a = 10, b = 11, c = 12, d = 13;
  column.record(0, a, arena);
  column.record(1, b, arena);
  column.record(1, c, arena);
  column.record(2, d, arena);
  // Old row 0 goes to 2, row 1 to 0 and row 2 to 1. The iterator thus yields old row 1 first, with
  // b before c, and its NewDoc entries carry the new ids in ascending order.
  const std::vector<RowId> old_to_new = {2, 0, 1};
  std::vector<uint8_t> log;
  auto ops = column.operation_iterator<uint32_t>(arena, std::span<const RowId>(old_to_new), log);
  using Op = ColumnOperation<uint32_t>;
  const std::vector<Op> expected = {Op::new_doc(0), Op::value_of(b), Op::value_of(c), Op::new_doc(1),
                                    Op::value_of(d), Op::new_doc(2), Op::value_of(a)};
  std::vector<Op> got;
  while (auto op = ops.next()) got.push_back(*op);
  EXPECT_EQ(got, expected);
}

TEST(ColumnarWriterTest, MemUsageCountsPagesAndSlots) {
  ColumnarWriter writer;
  // On an empty writer this exceeds used_bytes() by 7,340,032, that is 7 times 2^20; memory
  // reserved but not yet written counts here and not there.
  EXPECT_EQ(writer.mem_usage(), 7'340'224U);
  EXPECT_EQ(writer.used_bytes(), 192U);  // the six maps' slots; no page written yet
  writer.record_str(0, "s", "x");  // a dictionary of 4 slots
  // Four slots add 32 bytes, 8 per slot. The stored key, term and value do not raise this figure,
  // since they go into pages already counted.
  EXPECT_EQ(writer.mem_usage(), 7'340'224U + 32);
  // The slots, and the column's key, term and value written into the arenas.
  EXPECT_GT(writer.used_bytes(), 192U + 32);
  EXPECT_LT(writer.used_bytes(), 192U + 32 + 200);
}

using ColumnarWriterDeathTest = ::testing::Test;

// EXPECT_DEATH runs its statement in a child process, so each stop leaves the next check
// unaffected. The texts are regular expressions, hence the escaped dots and brackets.
TEST(ColumnarWriterDeathTest, CallerContractsStopWithTheirTexts) {
  // The explicit length keeps the 0 byte in the key; built from the literal alone, the view would
  // end after the letter a.
  EXPECT_DEATH(ColumnarWriter().record_str(0, std::string_view("a\0b", 3), "x"), "key may not contain the 0 byte");
  EXPECT_DEATH(ColumnarWriter().record_bool(0, std::string_view("a\0", 2), true), "key may not contain the 0 byte");
  EXPECT_DEATH(
      {
        ColumnarWriter writer;
        writer.record_column_type("n", ColumnType::U64, false);
        writer.record(0, "n", NumericalValue::i64(-3));
      },
      "Input type forbidden\\. This column has been forced to type U64, received I64\\(-3\\)");
  // The order is reversed here: the value comes first, and the later declaration is refused
  // because -1 does not fit U64.
  EXPECT_DEATH(
      {
        ColumnarWriter writer;
        writer.record(0, "n", NumericalValue::i64(-1));
        writer.record_column_type("n", ColumnType::U64, false);
      },
      "assertion failed: self.compatible_numerical_types.is_type_accepted\\(numerical_type\\)");
  // Even without values, a second declaration of a different numeric type is refused.
  EXPECT_DEATH(
      {
        ColumnarWriter writer;
        writer.record_column_type("n", ColumnType::I64, false);
        writer.record_column_type("n", ColumnType::F64, false);
      },
      "assertion failed: self.compatible_numerical_types.is_type_accepted\\(numerical_type\\)");
  EXPECT_DEATH(ColumnarWriter().record_column_type("b", ColumnType::Bool, true),
               "sort_values_within_row is only allowed for Bytes and Str columns");
}

}  // namespace
}  // namespace kerrix_columnar
