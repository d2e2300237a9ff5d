// `.fast` files written by the columnar writer and read back: layout, sort order, reader
// lookups, the error table and numerical coercion.
#include <gtest/gtest.h>

#include <cmath>

#include "columnar_test_util.h"
#include "kerrix_columnar/column_index/column_index_writer.h"
#include "kerrix_columnar/column_values/u64_column_values.h"
#include "kerrix_common/binary_serializable.h"
#include "kerrix_columnar/columnar/dynamic_column.h"
#include "test_util.h"

namespace kerrix_columnar {
namespace {

using namespace kerrix_columnar::testing;
using kerrix_common::IoErrorKind;

// Keeps the order in which the reader yields the columns, so comparing with an expected list
// checks the sort order as well as the contents.
std::vector<std::pair<std::string, ColumnType>> listing(const ColumnarReader& reader) {
  std::vector<std::pair<std::string, ColumnType>> columns;
  for (const auto& [name, handle] : reader.named_column_handles()) columns.emplace_back(name, handle.column_type());
  return columns;
}

// std::get throws when the column holds another type, so calling this also asserts the type that
// was stored.
template <typename T>
Column<T> open_as(const DynamicColumnHandle& handle) {
  return std::get<Column<T>>(handle.open().kind);
}

DictionaryEncodedColumn open_str(const DynamicColumnHandle& handle) {
  return std::get<StrColumn>(handle.open().kind).column;
}

TEST(ColumnarLayoutTest, ColumnsGoInNameThenTypeOrderWithTouchingRanges) {
  ColumnarWriter writer;
  writer.record_bool(0, "b", true);
  writer.record_str(0, "a", "x");
  writer.record(0, "ab", NumericalValue::i64(-1));
  // 2^63 is one more than int64_t can hold, which forces a U64 column; the -1 above forces I64 in
  // the same way.
  writer.record(0, "a", NumericalValue::u64(9'223'372'036'854'775'808ULL));
  const ColumnarReader reader = open_fast(serialized(writer, 1));
  // Columns were recorded in another order. Within the name "a", U64 comes before Str because its
  // type code is smaller, and "a" comes before "ab" because the separator byte 0 sorts below any
  // letter.
  const std::vector<std::pair<std::string, ColumnType>> expected = {
      {"a", ColumnType::U64}, {"a", ColumnType::Str}, {"ab", ColumnType::I64}, {"b", ColumnType::Bool}};
  EXPECT_EQ(listing(reader), expected);
  size_t offset = 0;
  for (const auto& [name, handle] : reader.named_column_handles()) {
    // Each range must begin where the previous one ended. Together with the final check against
    // the data length this rules out gaps, overlaps and leftover bytes.
    EXPECT_EQ(handle.file_slice().start(), offset) << name;
    offset = handle.file_slice().end();
  }
  EXPECT_EQ(offset, reader.column_data().len());
}

TEST(ColumnarLayoutTest, KeysEndWithSeparatorAndTypeCode) {
  const struct {
    std::string name;
    ColumnType type;
    // A key is the name, a 0 byte and the type code. A 0 byte inside the name is written as the
    // character '0' (0x30), so the separator stays unambiguous; as a result "a\0b" and "a0b" share
    // one key.
    std::string key_hex;
  } cases[] = {
      {"a", ColumnType::U64, "61 00 01"},
      {"a", ColumnType::Str, "61 00 04"},
      {"ab", ColumnType::I64, "61 62 00 00"},
      {"b", ColumnType::Bool, "62 00 05"},
      {std::string("a\0b", 3), ColumnType::Str, "61 30 62 00 04"},
      {"a0b", ColumnType::Str, "61 30 62 00 04"},
  };
  for (const auto& c : cases) {
    // The key buffer starts with old content to show that prepare_key replaces it and does not
    // append.
    std::string key = "stale";
    prepare_key(c.name, c.type, key);
    EXPECT_EQ(hex(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size())), c.key_hex) << c.name;
  }
}

TEST(ColumnarLayoutTest, FooterHoldsDirectoryLengthRowsVersionAndMagic) {
  kerrix_common::VecWriter footer;
  write_columnar_footer(1000, 3, footer);
  // Little-endian fields, 20 bytes in all: the directory length in 8 (1000 is 0x3E8), the row
  // count in 4, the version in 4 and the magic in 4.
  EXPECT_EQ(hex(footer.bytes()), "E8 03 00 00 00 00 00 00 03 00 00 00 01 00 00 00 02 71 77 42");
}

TEST(ColumnarLayoutTest, EmptyWriterWritesTheEmptyTableAndTheFooter) {
  ColumnarWriter writer;
  const std::vector<uint8_t> bytes = serialized(writer, 3);
  // Without columns the file is a 32-byte empty directory table, whose length shows up as 0x20 in
  // the footer that follows. The row count of 3 is kept even though nothing was recorded.
  EXPECT_EQ(hex(bytes),
            "00 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 "
            "20 00 00 00 00 00 00 00 03 00 00 00 01 00 00 00 02 71 77 42");
  const ColumnarReader reader = open_fast(bytes);
  EXPECT_EQ(reader.num_rows(), 3U);
  EXPECT_TRUE(reader.named_column_handles().empty());
  EXPECT_TRUE(reader.read_columns("a").empty());
}

TEST(ColumnarLayoutTest, StrColumnStoresSortedDictionaryAndOrdinals) {
  ColumnarWriter writer;
  writer.record_str(0, "s", "b");
  writer.record_str(1, "s", "a");
  writer.record_str(2, "s", "b");
  const ColumnarReader reader = open_fast(serialized(writer, 3));
  const DictionaryEncodedColumn column = open_str(reader.read_columns("s").at(0));
  EXPECT_EQ(terms_of(column), (std::vector<std::string>{"a", "b"}));
  // Ordinals refer to the sorted dictionary and not to the order of recording: "b" came first but
  // has ordinal 1.
  EXPECT_EQ(rows_of(column.term_ord_column, 3), (std::vector<std::vector<uint64_t>>{{1}, {0}, {1}}));
  EXPECT_EQ(column.term_ord_column.index.cardinality(), Cardinality::Full);
}

TEST(ColumnarLayoutTest, FacetValuesAreSortedWithinTheirRow) {
  ColumnarWriter writer;
  // The last argument asks for the values of a row to be sorted. "f" recorded c then a and reads
  // back as 0, 1, while "plain" keeps its recording order 1, 0.
  writer.record_column_type("f", ColumnType::Str, true);
  writer.record_str(0, "f", "c");
  writer.record_str(0, "f", "a");
  writer.record_str(1, "plain", "c");
  writer.record_str(1, "plain", "a");
  const ColumnarReader reader = open_fast(serialized(writer, 2));
  EXPECT_EQ(rows_of(open_str(reader.read_columns("f").at(0)).term_ord_column, 2),
            (std::vector<std::vector<uint64_t>>{{0, 1}, {}}));
  EXPECT_EQ(rows_of(open_str(reader.read_columns("plain").at(0)).term_ord_column, 2),
            (std::vector<std::vector<uint64_t>>{{}, {1, 0}}));
}

TEST(ColumnarLayoutTest, DeclaredColumnWithoutValueIsWritten) {
  // Both an ordinary row count and zero rows are tried, because they lead to different index kinds
  // for the same empty column.
  for (const RowId num_rows : {RowId{5}, RowId{0}}) {
    ColumnarWriter writer;
    writer.record_column_type("n", ColumnType::U64, false);
    const ColumnarReader reader = open_fast(serialized(writer, num_rows));
    const auto handles = reader.read_columns("n");
    ASSERT_EQ(handles.size(), 1U);
    // The first byte of a column is its cardinality code. With no rows, no row lacks a value and
    // the index is full (0); with five empty rows it is optional (1).
    EXPECT_EQ(handles[0].file_slice().read_bytes()[0], num_rows == 0 ? 0 : 1) << num_rows;
    const Column<uint64_t> column = open_as<uint64_t>(handles[0]);
    EXPECT_EQ(column.values->value_count(), 0U);
    EXPECT_EQ(rows_of(column, num_rows), std::vector<std::vector<uint64_t>>(num_rows));
  }
}

TEST(ColumnarLayoutTest, IpAddrColumnOfLoopbackSpansOneValue) {
  // The address ::1, with its last byte set. Both rows hold it, so minimum and maximum coincide
  // and the column covers a value range of a single address.
  Ipv6Addr loopback{};
  loopback[15] = 1;
  ColumnarWriter writer;
  writer.record_ip_addr(0, "ip", loopback);
  writer.record_ip_addr(1, "ip", loopback);
  const ColumnarReader reader = open_fast(serialized(writer, 2));
  const Column<Ipv6Addr> column = open_as<Ipv6Addr>(reader.read_columns("ip").at(0));
  EXPECT_EQ(column.values->min_value(), loopback);
  EXPECT_EQ(column.values->max_value(), loopback);
  EXPECT_EQ(rows_of(column, 2), (std::vector<std::vector<Ipv6Addr>>{{loopback}, {loopback}}));
}

TEST(ColumnarLayoutTest, SortedSegmentWritesRowsInTheNewOrder) {
  ColumnarWriter writer;
  for (RowId row = 0; row < 4; ++row) {
    writer.record(row, "n", NumericalValue::i64(10 * row));
    // Row 1 gets no string, so the reordering is checked on a column with a gap as well as on a
    // full one.
    if (row != 1) writer.record_str(row, "s", std::string(1, static_cast<char>('a' + row)));
  }
  // Indexed by old row, giving the new row: old 0 goes to 3, 1 to 0, 2 to 2 and 3 to 1. Read in
  // the new order, the old rows are 1, 3, 2, 0, hence 10, 30, 20, 0.
  const std::vector<RowId> old_to_new = {3, 0, 2, 1};
  const ColumnarReader reader = open_fast(serialized(writer, 4, old_to_new));
  EXPECT_EQ(rows_of(open_as<int64_t>(reader.read_columns("n").at(0)), 4),
            (std::vector<std::vector<int64_t>>{{10}, {30}, {20}, {0}}));
  EXPECT_EQ(term_rows_of(open_str(reader.read_columns("s").at(0)), 4),
            (std::vector<std::vector<std::string>>{{}, {"d"}, {"c"}, {"a"}}));
}

TEST(SortOrderTest, RowsFollowTheExactCodesOfTheFirstValue) {
  const auto u64_column = [](std::vector<std::optional<uint64_t>> values) {
    auto writer = std::make_unique<ColumnarWriter>();
    for (RowId row = 0; row < values.size(); ++row) {
      if (values[row]) writer->record(row, "f", NumericalValue::u64(*values[row]));
    }
    return writer;
  };
  const auto five_none_two_five = u64_column({5, std::nullopt, 2, 5});
  // The result lists old rows in their new order. Row 1 has no value and comes first ascending,
  // last descending. Rows 0 and 3 tie at 5 and keep their row order in both directions.
  EXPECT_EQ(five_none_two_five->sort_order("f", 4, false), (std::vector<RowId>{1, 2, 0, 3}));
  EXPECT_EQ(five_none_two_five->sort_order("f", 4, true), (std::vector<RowId>{0, 3, 2, 1}));
  // These are 2^24 + 1 and 2^24, which collapse to one number in a 32-bit float; the order is
  // right only if exact codes are compared.
  EXPECT_EQ(u64_column({16'777'217, 16'777'216})->sort_order("f", 2, false), (std::vector<RowId>{1, 0}));
  // Rows after the last recorded one still appear in the result, so it has num_rows entries.
  EXPECT_EQ(u64_column({3})->sort_order("f", 3, true), (std::vector<RowId>{0, 1, 2}));

  ColumnarWriter mixed;
  mixed.record(0, "f", NumericalValue::f64(-1.0));
  mixed.record(1, "f", NumericalValue::f64(2.0));
  mixed.record(1, "f", NumericalValue::f64(-9.0));  // only the first value counts
  mixed.record(3, "f", NumericalValue::f64(-0.0));
  // Row 2 has no value and takes the place of 0.0: after the -0.0 of row 3, whose code is one
  // lower, and before the 2.0 of row 1.
  EXPECT_EQ(mixed.sort_order("f", 4, false), (std::vector<RowId>{0, 3, 2, 1}));

  ColumnarWriter dates;
  // The two times differ by one nanosecond, so any rounding would leave them tied in row order.
  dates.record_datetime(0, "d", 1'000'000'001);
  dates.record_datetime(1, "d", 1'000'000'000);
  EXPECT_EQ(dates.sort_order("d", 2, false), (std::vector<RowId>{1, 0}));

  ColumnarWriter text;
  text.record_str(0, "f", "x");
  // A text column offers no sort order, and an empty vector says so.
  EXPECT_TRUE(text.sort_order("f", 1, false).empty());
}

TEST(ColumnarReaderTest, ColumnsOfOneNameComeInTypeOrderAndStayInTheirRange) {
  ColumnarWriter writer;
  writer.record_str(0, "a", "x");
  writer.record(0, "a", NumericalValue::i64(-1));
  writer.record(0, "ab", NumericalValue::i64(2));
  // Its key begins 61 01, directly after the keys of "a", which begin 61 00. A lookup of "a" that
  // ran one key too far would return it.
  writer.record_bool(0, "a\x01", true);
  // An empty name is allowed: its key is just the separator and the type code.
  writer.record_bool(0, "", true);
  const ColumnarReader reader = open_fast(serialized(writer, 1));
  const auto handles = reader.read_columns("a");
  ASSERT_EQ(handles.size(), 2U);
  EXPECT_EQ(handles[0].column_type(), ColumnType::I64);
  EXPECT_EQ(handles[1].column_type(), ColumnType::Str);
  EXPECT_EQ(reader.read_columns("ab").size(), 1U);
  EXPECT_EQ(reader.read_columns("").size(), 1U);
  // The lenient view returns monotonic codes for an I64 column, so -1 reads as 2^63 - 1.
  EXPECT_EQ(*handles[0].open_u64_lenient()->values->iter_values().next(), 9'223'372'036'854'775'807ULL);
}

TEST(ColumnarReaderTest, LenientStrColumnReadsTermOrdinals) {
  ColumnarWriter writer;
  writer.record_str(0, "s", "zebra");
  writer.record_str(1, "s", "apple");
  writer.record_str(1, "s", "mango");
  const ColumnarReader reader = open_fast(serialized(writer, 2));
  // Ordinals follow the sorted terms apple 0, mango 1, zebra 2, so row 0 reads 2 and row 1 reads 0
  // and 1.
  EXPECT_EQ(rows_of(*reader.read_columns("s").at(0).open_u64_lenient(), 2),
            (std::vector<std::vector<uint64_t>>{{2}, {0, 1}}));
}

// A valid file with one U64 column "n" of one row; its column data starts with the index.
std::vector<uint8_t> one_u64_column() {
  ColumnarWriter writer;
  writer.record(0, "n", NumericalValue::u64(7));
  // A small unsigned number such as 7 also fits int64_t and would be written as I64, so the type
  // is declared explicitly.
  writer.record_column_type("n", ColumnType::U64, false);
  return serialized(writer, 1);
}

// Ten zero bytes with a footer that declares them as the directory: the lengths agree, but ten
// bytes cannot hold the footer of a table.
std::vector<uint8_t> ten_byte_directory() {
  kerrix_common::VecWriter out;
  out.write_all(std::vector<uint8_t>(10, 0));
  write_columnar_footer(10, 1, out);
  return std::move(out).take();
}

TEST(ColumnarReaderTest, DamageGivesTheErrorOfItsKind) {
  const std::vector<uint8_t> good = one_u64_column();
  const size_t n = good.size();
  // Copies the valid file and replaces one byte, so each case has a single defect.
  const auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // Opens the file and then every column in it, because some damage lies in column bytes that are
  // not decoded until the handle is opened.
  const auto open_all = [](const std::vector<uint8_t>& bytes) {
    for (const auto& [name, handle] : open_fast(bytes).named_column_handles()) (void)handle.open();
  };
  // Offsets from the end follow the 20-byte footer: n - 8 is the low byte of its version, n - 1
  // the last magic byte, and n - 24 the version closing the directory table. Setting n - 19, the
  // second length byte, to 0x10 adds 4096 to the directory length. From the front, byte 0 is the
  // cardinality and byte 1 the codec.
  const struct {
    std::string name;
    // raw_fast_file takes keys, byte ranges and column data as given, which allows keys and ranges
    // that the regular writer would not produce.
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  } cases[] = {
      {"footer version 2", changed(n - 8, 2), IoErrorKind::InvalidData, "Invalid data"},
      {"other magic", changed(n - 1, 0x43), IoErrorKind::InvalidData, "Invalid data"},
      {"directory table version 4", changed(n - 24, 4), IoErrorKind::Other,
       "Unsuported sstable version, expected one of [2, 3], found 4"},
      {"codec byte 3", changed(1, 3), IoErrorKind::InvalidData, "Failed to read codec type"},
      {"cardinality byte 3", changed(0, 3), IoErrorKind::InvalidData, "Invalid data"},
      {"type code 9", raw_fast_file({{std::string("n\0\x09", 3), {0, 0}}}, {}, 1), IoErrorKind::InvalidData,
       "Unknown column code `9`"},
      {"empty key", raw_fast_file({{"", {0, 0}}}, {}, 1), IoErrorKind::InvalidData, "Empty column name."},
      {"one-byte key", raw_fast_file({{"\x01", {0, 0}}}, {}, 1), IoErrorKind::InvalidData, ""},
      {"range past the data", raw_fast_file({{std::string("n\0\x01", 3), {0, 9}}}, {1, 2}, 1),
       IoErrorKind::InvalidData, ""},
      {"shorter than the footer", std::vector<uint8_t>(good.end() - 19, good.end()), IoErrorKind::InvalidData, ""},
      {"directory longer than the file", changed(n - 19, 0x10), IoErrorKind::InvalidData, ""},
      {"directory shorter than a table footer", ten_byte_directory(), IoErrorKind::InvalidData, ""},
      {"column shorter than its length", raw_fast_file({{std::string("n\0\x01", 3), {0, 3}}}, {0, 0, 0}, 1),
       IoErrorKind::InvalidData, ""},
      {"index length past the column",
       raw_fast_file({{std::string("n\0\x01", 3), {0, 5}}}, {0, 9, 0, 0, 0}, 1), IoErrorKind::InvalidData, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_io_error([&] { open_all(c.bytes); }, c.kind, c.message);
  }
}

TEST(ColumnarReaderTest, IndexAndValuesMustAgreeInCount) {
  // Column bytes: [index][u64 values][u32 index length] written by the column writers.
  const auto file_with = [](Cardinality cardinality, std::vector<uint32_t> index_rows, size_t values, RowId rows) {
    kerrix_common::VecWriter column;
    // The meaning of index_rows depends on the cardinality: ids of the non-null rows for optional,
    // start offsets for multivalued, and nothing for full.
    const SpanIterable<uint32_t> iterable(index_rows);
    uint32_t index_len = 0;
    switch (cardinality) {
      case Cardinality::Full: index_len = write_column_index(WritableFullIndex{}, column); break;
      case Cardinality::Optional: index_len = write_column_index(WritableOptionalIndex{rows, iterable}, column); break;
      case Cardinality::Multivalued: index_len = write_column_index(WritableMultivaluedIndex{iterable}, column); break;
    }
    // The value 4 is arbitrary; just the number of codes matters in this test.
    const std::vector<uint64_t> codes(values, 4);
    const CodecType codecs[] = {CodecType::Bitpacked};
    write_u64_codes(SpanIterable<uint64_t>(codes), codecs, column);
    // The index length goes last, after index and values. The reader takes it from the end of the
    // column to find where the index stops and the values begin.
    kerrix_common::serialize(index_len, column);
    const size_t len = column.bytes().size();
    return raw_fast_file({{std::string("n\0\x01", 3), {0, len}}}, column.bytes(), rows);
  };
  // A full index needs one value per row, an optional one a value per listed row, and a
  // multivalued one as many values as its last offset. Offsets {0, 2, 3} describe 2 rows with 3
  // values, so they fail with 4 values and also with 5 rows.
  const struct {
    std::string name;
    std::vector<uint8_t> bytes;
    bool opens;
  } cases[] = {
      {"full, values number the rows", file_with(Cardinality::Full, {}, 3, 3), true},
      {"full, a value short", file_with(Cardinality::Full, {}, 2, 3), false},
      {"optional, one value per non-null row", file_with(Cardinality::Optional, {0, 2}, 2, 3), true},
      {"optional, a value too many", file_with(Cardinality::Optional, {0, 2}, 3, 3), false},
      {"optional in a longer segment", file_with(Cardinality::Optional, {0, 2}, 2, 4), true},
      {"multivalued, offsets end at the count", file_with(Cardinality::Multivalued, {0, 2, 3}, 3, 2), true},
      {"multivalued, offsets end early", file_with(Cardinality::Multivalued, {0, 2, 3}, 4, 2), false},
      {"multivalued, offsets for other rows", file_with(Cardinality::Multivalued, {0, 2, 3}, 3, 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening the file and looking the column up still succeed; the mismatch is reported when the
    // column itself is opened.
    const auto handles = open_fast(c.bytes).read_columns("n");
    ASSERT_EQ(handles.size(), 1U);
    if (c.opens) {
      EXPECT_NO_THROW((void)handles[0].open());
      EXPECT_NO_THROW((void)handles[0].open_u64_lenient());
    } else {
      expect_io_error([&] { (void)handles[0].open(); }, IoErrorKind::InvalidData);
      // The lenient path must make the same check, since it also pairs the index with the values.
      expect_io_error([&] { (void)handles[0].open_u64_lenient(); }, IoErrorKind::InvalidData);
    }
  }
}

// Declares the type before recording, so small unsigned values stay U64. The reader is a temporary
// that ends with the return statement, so the returned column has to keep hold of its bytes by
// itself.
DynamicColumn column_of(ColumnType type, std::vector<NumericalValue> values) {
  ColumnarWriter writer;
  writer.record_column_type("n", type, false);
  for (RowId row = 0; row < values.size(); ++row) writer.record(row, "n", values[row]);
  return open_fast(serialized(writer, static_cast<RowId>(values.size()))).read_columns("n").at(0).open();
}

TEST(CoercionTest, NumericalColumnsCoerceOnlyWithoutLoss) {
  using V = NumericalValue;
  // The decision rests on the bounds of the column: U64 becomes I64 when its maximum is at most
  // 2^63 - 1, and I64 becomes U64 when its minimum is at least 0. F64 stays F64 even if it holds
  // just the whole number 1.0.
  const struct {
    std::string name;
    ColumnType type;
    std::vector<NumericalValue> values;
    NumericalType target;
    bool coerces;
  } cases[] = {
      {"U64 max 2^63-1 to I64", ColumnType::U64, {V::u64(1), V::u64(9'223'372'036'854'775'807ULL)}, NumericalType::I64,
       true},
      {"U64 max 2^63 to I64", ColumnType::U64, {V::u64(9'223'372'036'854'775'808ULL)}, NumericalType::I64, false},
      {"I64 min -1 to U64", ColumnType::I64, {V::i64(-1), V::i64(5)}, NumericalType::U64, false},
      {"I64 min 0 to U64", ColumnType::I64, {V::i64(0), V::i64(5)}, NumericalType::U64, true},
      {"F64 to I64", ColumnType::F64, {V::f64(1.0)}, NumericalType::I64, false},
      {"F64 to U64", ColumnType::F64, {V::f64(1.0)}, NumericalType::U64, false},
      {"F64 to F64", ColumnType::F64, {V::f64(1.0)}, NumericalType::F64, true},
      {"I64 to F64", ColumnType::I64, {V::i64(-3)}, NumericalType::F64, true},
      {"U64 to U64", ColumnType::U64, {V::u64(3)}, NumericalType::U64, true},
  };
  for (const auto& c : cases) {
    std::optional<DynamicColumn> coerced = column_of(c.type, c.values).coerce_numerical(c.target);
    EXPECT_EQ(coerced.has_value(), c.coerces) << c.name;
    if (coerced) EXPECT_EQ(coerced->column_type(), to_column_type(c.target)) << c.name;
  }
  const auto as_f64 = column_of(ColumnType::U64, {V::u64(UINT64_MAX)}).coerce_numerical(NumericalType::F64);
  // Going to F64 is accepted even where it rounds: 2^64 - 1 has no exact double and becomes 2^64.
  EXPECT_EQ(std::get<Column<double>>(as_f64->kind).values->get_val(0), 18446744073709551616.0);
  const auto as_i64 = column_of(ColumnType::U64, {V::u64(42)}).coerce_numerical(NumericalType::I64);
  EXPECT_EQ(std::get<Column<int64_t>>(as_i64->kind).values->get_val(0), 42);
}

TEST(CoercionTest, MonotonicCodesOfEachKind) {
  EXPECT_EQ(to_ordered_u64(-0.0), 9'223'372'036'854'775'807ULL);
  EXPECT_EQ(to_ordered_u64(0.0), 9'223'372'036'854'775'808ULL);
  EXPECT_EQ(to_ordered_u64(int64_t{-1}), 9'223'372'036'854'775'807ULL);
  // The code comes from the stored column: 0 in an I64 column maps to 2^63, the middle of the code
  // range.
  const auto codes = dynamic_column_to_u64_monotonic(column_of(ColumnType::I64, {NumericalValue::i64(0)}));
  EXPECT_EQ(codes->values->get_val(0), 9'223'372'036'854'775'808ULL);

  ColumnarWriter writer;
  writer.record_bool(0, "b", true);
  writer.record_bool(1, "b", false);
  writer.record_str(0, "s", "x");
  const ColumnarReader reader = open_fast(serialized(writer, 2));
  const auto bools = dynamic_column_to_u64_monotonic(reader.read_columns("b").at(0).open());
  EXPECT_EQ(rows_of(*bools, 2), (std::vector<std::vector<uint64_t>>{{1}, {0}}));
  // Strings have no u64 code that stands by itself, so the result is empty here, unlike the
  // lenient open, which returns ordinals.
  EXPECT_FALSE(dynamic_column_to_u64_monotonic(reader.read_columns("s").at(0).open()).has_value());
}

}  // namespace
}  // namespace kerrix_columnar
