// Merging `.fast` files: random segments with deletes in stacked, concatenated and
// interleaved orders against a file written fresh from the surviving rows; column typing
// and coercion; grouping, directory layout; index cardinalities; dictionary merges.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "columnar_test_util.h"
#include "kerrix_columnar/columnar/merge.h"
#include "test_util.h"

namespace kerrix_columnar {
namespace {

using namespace kerrix_columnar::testing;
using kerrix_common::BitSet;
using kerrix_common::IoErrorKind;
using kerrix_common::ReadOnlyBitSet;

// One source row: for each column, its values as recorders.
using Recorder = std::function<void(ColumnarWriter&, RowId)>;
using SourceRow = std::vector<Recorder>;

// Keeps the source rows next to the written bytes, so the expected merge result can be rebuilt
// from them. The bytes contain deleted rows too; alive alone marks which rows survive, and when it
// is empty all of them do.
struct Segment {
  std::vector<SourceRow> rows;
  std::optional<ReadOnlyBitSet> alive;
  std::vector<uint8_t> bytes;
};

// Rows are numbered by their position in the list and not by where they came from. Recorders take
// the row as an argument, so the same values can be replayed at a new row for the expected file.
std::vector<uint8_t> write_rows(const std::vector<const SourceRow*>& rows) {
  ColumnarWriter writer;
  for (RowId row = 0; row < rows.size(); ++row) {
    for (const Recorder& recorder : *rows[row]) recorder(writer, row);
  }
  return serialized(writer, static_cast<RowId>(rows.size()));
}

// Values of one column type whose written type never depends on which rows survive.
Recorder random_recorder(size_t column, std::mt19937_64& rng) {
  const std::string name = "c" + std::to_string(column);
  // Drawn once and captured by value, so that replaying the recorder writes the same value in the
  // source segment and in the expected file.
  const uint64_t raw = rng();
  switch (column) {
    // Values from -50 to 50. Each fits int64_t, so any surviving subset is still written as I64.
    case 0: return [=](ColumnarWriter& w, RowId r) { w.record(r, name, NumericalValue::i64(int64_t(raw % 101) - 50)); };
    // Starting at 2^63 keeps every value out of the int64_t range. With smaller numbers the writer
    // could choose I64 for some subsets and the byte comparison would fail.
    case 1: return [=](ColumnarWriter& w, RowId r) { w.record(r, name, NumericalValue::u64((uint64_t{1} << 63) + raw % 1000)); };
    case 2: return [=](ColumnarWriter& w, RowId r) { w.record(r, name, NumericalValue::f64(double(raw % 1000) / 8.0)); };
    // One to three repeats of a letter from a to g make just 21 possible terms, so segments share
    // many of them and the dictionary merge has duplicates to join.
    case 3: return [=](ColumnarWriter& w, RowId r) { w.record_str(r, name, std::string(1 + raw % 3, char('a' + raw % 7))); };
    case 4: {
      // Lengths from 0 to 2 include the empty byte string as a value.
      const std::vector<uint8_t> bytes(raw % 3, uint8_t(raw % 5));
      return [=](ColumnarWriter& w, RowId r) { w.record_bytes(r, name, bytes); };
    }
    case 5: return [=](ColumnarWriter& w, RowId r) { w.record_bool(r, name, raw % 2 == 0); };
    case 6: {
      Ipv6Addr addr{};
      addr[raw % 16] = uint8_t(raw >> 8);
      return [=](ColumnarWriter& w, RowId r) { w.record_ip_addr(r, name, addr); };
    }
    default: return [=](ColumnarWriter& w, RowId r) { w.record_datetime(r, name, int64_t(raw % 5000) - 2500); };
  }
}

constexpr size_t kColumnKinds = 8;

Segment random_segment(std::mt19937_64& rng) {
  Segment segment;
  // May be 0, so segments without rows take part in the merges.
  const RowId num_rows = rng() % 30;
  // Per column: 0 absent, 1 every row one value, 2 some rows, 3 up to three values a row.
  std::vector<int> shape(kColumnKinds);
  // The shape is drawn once per column and segment, so one column can be full in one segment and
  // absent, optional or multivalued in the next.
  for (int& s : shape) s = static_cast<int>(rng() % 4);
  for (RowId row = 0; row < num_rows; ++row) {
    SourceRow& source = segment.rows.emplace_back();
    for (size_t column = 0; column < kColumnKinds; ++column) {
      const int count = shape[column] == 0 ? 0
                        : shape[column] == 1 ? 1
                        : shape[column] == 2 ? static_cast<int>(rng() % 2)
                                             : static_cast<int>(rng() % 4);
      for (int k = 0; k < count; ++k) source.push_back(random_recorder(column, rng));
    }
  }
  std::vector<const SourceRow*> rows;
  for (const SourceRow& row : segment.rows) rows.push_back(&row);
  // Written before the deletes are drawn, so the file holds all rows and the merge itself has to
  // drop the dead ones.
  segment.bytes = write_rows(rows);
  // Half of the segments have deletes, and there each row survives with a chance of 6 in 10.
  if (rng() % 2 == 0) {
    BitSet alive = BitSet::new_empty(num_rows);
    for (RowId row = 0; row < num_rows; ++row) {
      if (rng() % 10 < 6) alive.insert(row);
    }
    segment.alive = ReadOnlyBitSet::from(alive);
  }
  return segment;
}

// Stacked appends whole segments, Concatenated keeps segment order but honours deletes, and
// Interleaved mixes the surviving rows freely.
enum class OrderKind { Stacked, Concatenated, Interleaved };

TEST(ColumnarMergeProperty, MergedColumnsEqualAFreshFileOfTheSurvivingRowsInMergedOrder) {
  for (uint64_t seed = 0; seed < 150; ++seed) {
    SCOPED_TRACE(seed);
    // All choices of a round come from its seed, so the traced number is enough to repeat a
    // failure.
    std::mt19937_64 rng(seed);
    std::vector<Segment> segments(2 + rng() % 4);
    for (Segment& segment : segments) segment = random_segment(rng);
    const auto kind = static_cast<OrderKind>(rng() % 3);
    if (kind == OrderKind::Stacked) {
      // A stack order has no place for deletes and keeps all rows. Leaving the sets in would drop
      // rows from the expected file that the merge retains.
      for (Segment& segment : segments) segment.alive.reset();
    }
    std::vector<ColumnarReader> readers;
    for (const Segment& segment : segments) readers.push_back(open_fast(segment.bytes));
    std::vector<const ColumnarReader*> reader_ptrs;
    // Pointers are taken after the vector is complete, because a push_back that reallocates would
    // leave earlier ones dangling.
    for (const ColumnarReader& reader : readers) reader_ptrs.push_back(&reader);

    std::vector<RowAddress> addresses;
    for (uint32_t s = 0; s < segments.size(); ++s) {
      for (RowId row = 0; row < segments[s].rows.size(); ++row) {
        // Collects the surviving rows segment by segment, which is already the final order for the
        // stacked and concatenated kinds.
        if (!segments[s].alive || segments[s].alive->contains(row)) addresses.push_back({s, row});
      }
    }
    // Shuffles all addresses, so even rows of one segment can change their relative order.
    if (kind == OrderKind::Interleaved) std::shuffle(addresses.begin(), addresses.end(), rng);
    MergeOrder order = StackMergeOrder::stack(reader_ptrs);
    if (kind != OrderKind::Stacked) {
      ShuffledMergeOrder shuffled{addresses, {}};
      // One entry per segment, with a null pointer for a segment without deletes. The pointers
      // lead into segments, which has to stay unchanged until the merge is done.
      for (const Segment& segment : segments) shuffled.alive_bitsets.push_back(segment.alive ? &*segment.alive : nullptr);
      order = std::move(shuffled);
    }
    std::vector<const SourceRow*> surviving;
    for (const RowAddress& address : addresses) surviving.push_back(&segments[address.segment_ord].rows[address.row_id]);

    kerrix_common::VecWriter merged;
    merge_column_store(reader_ptrs, {}, std::move(order), merged);
    const std::vector<uint8_t> expected = write_rows(surviving);
    // Compares the complete files. The merge must therefore arrive at the same codecs,
    // cardinalities, dictionaries and column list as a fresh write; a column whose values were all
    // deleted, for instance, must be gone.
    ASSERT_EQ(hex(merged.bytes()), hex(expected));
  }
}

// Writes one segment from (row, recorder) pairs.
std::vector<uint8_t> segment_of(RowId num_rows, const std::function<void(ColumnarWriter&)>& record) {
  ColumnarWriter writer;
  record(writer);
  return serialized(writer, num_rows);
}

struct Merged {
  std::vector<uint8_t> bytes;
  ColumnarReader reader() const { return open_fast(bytes); }
};

// Merges in stacked order unless a shuffled one is given. The order holds raw pointers to alive
// sets, which the caller must keep until this returns; the readers live here and are no longer
// needed once the output bytes exist.
Merged merge(const std::vector<std::vector<uint8_t>>& segments, std::optional<ShuffledMergeOrder> shuffled = {},
             const std::vector<RequiredColumn>& required = {}) {
  std::vector<ColumnarReader> readers;
  for (const auto& bytes : segments) readers.push_back(open_fast(bytes));
  std::vector<const ColumnarReader*> pointers;
  for (const ColumnarReader& reader : readers) pointers.push_back(&reader);
  MergeOrder order = shuffled ? MergeOrder(*shuffled) : MergeOrder(StackMergeOrder::stack(pointers));
  kerrix_common::VecWriter out;
  merge_column_store(pointers, required, std::move(order), out);
  return {std::move(out).take()};
}

std::vector<std::pair<std::string, ColumnType>> column_list(const ColumnarReader& reader) {
  std::vector<std::pair<std::string, ColumnType>> columns;
  for (const auto& [name, handle] : reader.named_column_handles()) columns.emplace_back(name, handle.column_type());
  return columns;
}

TEST(ColumnarMergeTypes, MergedTypeFollowsTheBoundsOfTheSourceColumns) {
  const auto i64_values = [](std::vector<int64_t> values) {
    return segment_of(static_cast<RowId>(values.size()), [=](ColumnarWriter& w) {
      for (RowId r = 0; r < values.size(); ++r) w.record(r, "price", NumericalValue::i64(values[r]));
    });
  };
  // Declares the type so that a small unsigned number stays in a U64 column and does not become
  // I64.
  const auto forced = [](ColumnType type, std::vector<NumericalValue> values) {
    return segment_of(static_cast<RowId>(values.size()), [=](ColumnarWriter& w) {
      w.record_column_type("price", type, false);
      for (RowId r = 0; r < values.size(); ++r) w.record(r, "price", values[r]);
    });
  };
  // Numerical columns of one name end up in one type that can hold their bounds. -3 to 7 with 10
  // gives I64, -1 with 2^64 - 1 fits neither integer type and gives F64, and an F64 source makes
  // the result F64. Where both integer types would fit, as with 2^63 - 1 and 0 to 4, the result is
  // U64.
  const struct {
    const char* name;
    std::vector<std::vector<uint8_t>> segments;
    ColumnType merged;
  } cases[] = {
      {"i64 and small u64", {i64_values({-3, 7}), forced(ColumnType::U64, {NumericalValue::u64(10)})}, ColumnType::I64},
      {"negative i64 and u64 max",
       {i64_values({-1}), forced(ColumnType::U64, {NumericalValue::u64(UINT64_MAX)})},
       ColumnType::F64},
      {"u64 at i64 max and non-negative i64",
       {forced(ColumnType::U64, {NumericalValue::u64(INT64_MAX)}), i64_values({0, 4})},
       ColumnType::U64},
      {"f64 and u64", {forced(ColumnType::F64, {NumericalValue::f64(1.5)}), forced(ColumnType::U64, {NumericalValue::u64(3)})},
       ColumnType::F64},
      {"one type", {forced(ColumnType::U64, {NumericalValue::u64(3)}), forced(ColumnType::U64, {NumericalValue::u64(4)})},
       ColumnType::U64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ColumnarReader reader = merge(c.segments).reader();
    ASSERT_EQ(column_list(reader), (std::vector<std::pair<std::string, ColumnType>>{{"price", c.merged}}));
  }
  // The converted values read back in the merged type.
  const ColumnarReader reader = merge({forced(ColumnType::F64, {NumericalValue::f64(1.5)}),
                                       forced(ColumnType::U64, {NumericalValue::u64(3)})})
                                    .reader();
  const DynamicColumn column = reader.read_columns("price").at(0).open();
  EXPECT_EQ(rows_of(std::get<Column<double>>(column.kind), 2), (std::vector<std::vector<double>>{{1.5}, {3.0}}));
}

TEST(ColumnarMergeTypes, CoercionFailures) {
  const auto f64_segment = segment_of(1, [](ColumnarWriter& w) { w.record(0, "id", NumericalValue::f64(0.5)); });
  // A required type is binding: 0.5 cannot become U64, so the merge fails instead of choosing F64.
  expect_io_error([&] { (void)merge({f64_segment}, {}, {{"id", ColumnType::U64}}); }, IoErrorKind::InvalidInput, "");
  // U64 and I64 both belong to the numerical category, and one name can have a single required
  // type there. The message shows that this conflict is reported rather than the F64 source that
  // could not be coerced.
  expect_io_error([&] { (void)merge({f64_segment}, {}, {{"id", ColumnType::U64}, {"id", ColumnType::I64}}); },
                  IoErrorKind::InvalidInput,
                  "Required column conflicts with another required column of the same type category.");
  const auto bytes_segment =
      segment_of(1, [](ColumnarWriter& w) { w.record_bytes(0, "b", std::vector<uint8_t>{1}); });
  const ColumnarReader reader = open_fast(bytes_segment);
  std::vector<std::optional<DynamicColumn>> columns;
  columns.push_back(reader.read_columns("b").at(0).open());
  // Called directly with a Bytes column and a Str target, to check the text that names both types.
  expect_io_error([&] { coerce_columns(ColumnType::Str, columns); }, IoErrorKind::InvalidInput,
                  "Cannot coerce column of type `Bytes` to `Str`");
}

TEST(ColumnarMergeLayout, DirectoryKeysOrderAndRanges) {
  // No column: the empty directory and the footer.
  const Merged empty = merge({segment_of(3, [](ColumnarWriter&) {}), segment_of(2, [](ColumnarWriter&) {})});
  // The 32-byte empty directory plus the 20-byte footer. The row count in the footer is still the
  // sum of the segments, 3 + 2 = 5.
  ASSERT_EQ(empty.bytes.size(), 52u);
  EXPECT_EQ(hex(std::span(empty.bytes).last(12)), "05 00 00 00 01 00 00 00 02 71 77 42");

  const auto first = segment_of(2, [](ColumnarWriter& w) {
    w.record_str(0, "a", "x");
    w.record(1, "ab", NumericalValue::i64(4));
  });
  // 2^31 fits int64_t, so this column is stored as I64 although it was recorded as unsigned.
  const auto second = segment_of(1, [](ColumnarWriter& w) { w.record(0, "a", NumericalValue::u64(1u << 31)); });
  // Neither required name exists in a segment, so both columns are created without values. The 0
  // byte in the second name becomes the character '0', as in any key.
  const Merged merged = merge({first, second}, {}, {{"need", ColumnType::Bool}, {std::string("z\0z", 3), ColumnType::U64}});
  const ColumnarReader reader = merged.reader();
  EXPECT_EQ(column_list(reader), (std::vector<std::pair<std::string, ColumnType>>{{"a", ColumnType::I64},
                                                                                  {"a", ColumnType::Str},
                                                                                  {"ab", ColumnType::I64},
                                                                                  {"need", ColumnType::Bool},
                                                                                  {"z0z", ColumnType::U64}}));
  // Ranges touch and start at 0.
  uint64_t expected_start = 0;
  for (const auto& [name, handle] : reader.named_column_handles()) {
    const auto& slice = handle.file_slice();
    EXPECT_EQ(slice.start(), expected_start) << name;
    expected_start = slice.start() + slice.len();
  }
  const DynamicColumn need = reader.read_columns("need").at(0).open();
  // The required column spans all 2 + 1 merged rows, each of them empty.
  EXPECT_EQ(rows_of(std::get<Column<bool>>(need.kind), 3), (std::vector<std::vector<bool>>(3)));
}

// Dictionary columns keep their index one level down, on the column of ordinals, while other kinds
// hold it directly. The requires test picks the path at compile time by whether a member called
// column exists.
ColumnIndex merged_index(const Merged& merged, const std::string& name) {
  const DynamicColumn column = merged.reader().read_columns(name).at(0).open();
  return std::visit(
      [](const auto& kind) -> ColumnIndex {
        if constexpr (requires { kind.column; }) {
          return kind.column.term_ord_column.index;
        } else {
          return kind.index;
        }
      },
      column.kind);
}

// Row ids must be below num_rows, the size of the set.
ReadOnlyBitSet alive_rows(RowId num_rows, std::vector<RowId> rows) {
  BitSet set = BitSet::new_empty(num_rows);
  for (RowId row : rows) set.insert(row);
  return ReadOnlyBitSet::from(set);
}

TEST(ColumnarMergeIndex, CardinalityOfTheMergedColumn) {
  const auto full = segment_of(2, [](ColumnarWriter& w) {
    w.record(0, "v", NumericalValue::i64(1));
    w.record(1, "v", NumericalValue::i64(2));
  });
  const auto none = segment_of(2, [](ColumnarWriter&) {});
  const auto optional = segment_of(3, [](ColumnarWriter& w) { w.record(1, "v", NumericalValue::i64(3)); });
  const auto multi = segment_of(3, [](ColumnarWriter& w) {
    w.record(0, "v", NumericalValue::i64(4));
    w.record(1, "v", NumericalValue::i64(5));
    w.record(1, "v", NumericalValue::i64(6));
    w.record(2, "v", NumericalValue::i64(7));
  });
  // The cases below keep pointers to these two sets, so they are declared first and outlive them.
  const ReadOnlyBitSet without_row_1 = alive_rows(3, {0, 2});
  const ReadOnlyBitSet nothing_alive = alive_rows(2, {});
  // Cardinality follows from the rows that survive, not from the source index. With row 1 deleted,
  // the multivalued segment has one value per remaining row and becomes full. In the last case the
  // segment that lacks the column has no live row, so nothing is missing and the result stays
  // full.
  const struct {
    const char* name;
    std::vector<std::vector<uint8_t>> segments;
    std::optional<ShuffledMergeOrder> order;
    IndexCardinality cardinality;
  } cases[] = {
      {"full and full stacked", {full, full}, {}, IndexCardinality::Full},
      {"a segment without the column", {full, none}, {}, IndexCardinality::Optional},
      {"optional and multivalued", {optional, multi}, {}, IndexCardinality::Multivalued},
      {"rows with two values deleted",
       {multi},
       ShuffledMergeOrder{{{0, 0}, {0, 2}}, {&without_row_1}},
       IndexCardinality::Full},
      {"all rows deleted, no column",
       {full, none},
       ShuffledMergeOrder{{{0, 1}, {0, 0}}, {nullptr, &nothing_alive}},
       IndexCardinality::Full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merged_index(merge(c.segments, c.order), "v").cardinality(), c.cardinality);
  }
  // Start offsets of optional (rows 0..2, value on row 1) then multivalued (1, 2, 1 values).
  const Merged merged = merge({optional, multi});
  const DynamicColumn column = merged.reader().read_columns("v").at(0).open();
  EXPECT_EQ(rows_of(std::get<Column<int64_t>>(column.kind), 6),
            (std::vector<std::vector<int64_t>>{{}, {3}, {}, {4}, {5, 6}, {7}}));
  // A segment of 0 rows adds nothing; stacked 3 + 5 rows: row 2 of the second is merged row 5.
  const auto five = segment_of(5, [](ColumnarWriter& w) {
    for (RowId r = 0; r < 5; ++r) w.record(r, "v", NumericalValue::i64(10 + r));
  });
  const auto zero = segment_of(0, [](ColumnarWriter&) {});
  std::vector<ColumnarReader> readers = {open_fast(optional), open_fast(zero), open_fast(five)};
  const ColumnarReader* pointers[] = {&readers[0], &readers[1], &readers[2]};
  // Each entry is the merged row at which a segment ends: 3, 3 + 0 and 3 + 0 + 5. A row is placed
  // by adding the preceding entry to its own number.
  EXPECT_EQ(StackMergeOrder::stack(pointers).cumulated_row_counts, (std::vector<RowId>{3, 3, 8}));
  const DynamicColumn stacked = merge({optional, zero, five}).reader().read_columns("v").at(0).open();
  // Merged row 3 + 2 = 5 is row 2 of the last segment and holds 10 + 2 = 12.
  EXPECT_EQ(rows_of(std::get<Column<int64_t>>(stacked.kind), 8).at(5), (std::vector<int64_t>{12}));
}

TEST(ColumnarMergeDictionary, TermMergerYieldsEachKeyOnceWithItsSegments) {
  const auto dictionary = [](std::vector<std::string> terms) {
    return segment_of(static_cast<RowId>(terms.size()), [=](ColumnarWriter& w) {
      for (RowId r = 0; r < terms.size(); ++r) w.record_str(r, "t", terms[r]);
    });
  };
  // Dictionaries are stored sorted, so the first has a as 0 and c as 1, and the second has b as 0
  // and c as 1.
  const auto first = dictionary({"c", "a"});
  const auto second = dictionary({"b", "c"});
  std::vector<DynamicColumn> columns;
  // The columns stay in this vector while the streams, which are opened from their dictionaries,
  // are being read.
  for (const auto* bytes : {&first, &second}) columns.push_back(open_fast(*bytes).read_columns("t").at(0).open());
  std::vector<std::pair<uint32_t, kerrix_sstable::Streamer<kerrix_sstable::EmptyValueReader>>> streams;
  for (uint32_t s = 0; s < 2; ++s) {
    streams.emplace_back(s, std::get<StrColumn>(columns[s].kind).column.dictionary->stream<kerrix_sstable::EmptyValueReader>());
  }
  TermMerger merger(std::move(streams));
  std::vector<std::string> seen;
  // There are three distinct keys; the cap of 10 steps ends the test even if advance kept
  // returning true.
  for (int step = 0; step < 10 && merger.advance(); ++step) {
    std::string entry(merger.key());
    // Writes each holder as segment:ordinal. The shared term c gives "c 0:1 1:1", one entry naming
    // both segments in ascending order.
    for (const auto& held : merger.current()) entry += " " + std::to_string(held.segment_ord) + ":" + std::to_string(held.term_ord);
    seen.push_back(entry);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a 0:0", "b 1:0", "c 0:1 1:1"}));

  // A term used only by deleted rows is left out; ordinals stay dense; stacked keeps all.
  const ReadOnlyBitSet keep_c = alive_rows(2, {0});
  const Merged shuffled = merge({first, second}, ShuffledMergeOrder{{{0, 0}, {1, 0}, {1, 1}}, {&keep_c, nullptr}});
  const DynamicColumn merged = shuffled.reader().read_columns("t").at(0).open();
  // With a gone, b becomes ordinal 0 and c becomes 1, and the values of both segments must be
  // renumbered to match.
  EXPECT_EQ(terms_of(std::get<StrColumn>(merged.kind).column), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(term_rows_of(std::get<StrColumn>(merged.kind).column, 3),
            (std::vector<std::vector<std::string>>{{"c"}, {"b"}, {"c"}}));
  const DynamicColumn stacked = merge({first, second}).reader().read_columns("t").at(0).open();
  EXPECT_EQ(terms_of(std::get<StrColumn>(stacked.kind).column), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ColumnarMergeDamage, DamagedSourceColumnsGiveErrorsNeverCrashes) {
  const auto good = segment_of(4, [](ColumnarWriter& w) {
    for (RowId r = 0; r < 4; ++r) {
      w.record_str(r, "s", std::string(1, char('a' + r)));
      w.record(r, "n", NumericalValue::i64(r));
    }
    // A second string in row 3 makes "s" multivalued, so start offsets are among the bytes that
    // get damaged; "n" has one value per row.
    w.record_str(3, "s", "q");
  });
  const auto other = segment_of(2, [](ColumnarWriter& w) { w.record_str(1, "s", "zz"); });
  const ColumnarReader reader = open_fast(good);
  // Column data comes first in the file, so positions below this length hit column bytes and leave
  // the directory and footer intact.
  const uint64_t column_bytes = reader.column_data().len();
  ASSERT_GT(column_bytes, 20u);
  const ReadOnlyBitSet alive = alive_rows(4, {0, 2, 3});
  size_t failures = 0;
  for (uint64_t position = 0; position < column_bytes; ++position) {
    // Flipping the lowest bit makes a value slightly wrong, while flipping all eight moves it far
    // off, for example to a length or code beyond its range.
    for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0xFF}}) {
      std::vector<uint8_t> damaged = good;
      damaged[position] ^= flip;
      // The same damage is tried with both kinds of order, because a shuffled merge with deletes
      // also has to pick single rows and drop unused terms.
      for (const bool shuffled : {false, true}) {
        try {
          (void)merge({damaged, other}, shuffled ? std::optional(ShuffledMergeOrder{{{0, 3}, {1, 1}, {0, 0}}, {&alive, nullptr}})
                                                  : std::nullopt);
        } catch (const kerrix_common::IoError&) {
          // A merge that succeeds is accepted too, since a changed byte may still be a valid
          // value. An exception of another type is not caught and fails the test.
          ++failures;
        }
      }
    }
  }
  // Shows that the loop did reach damage the merge detects; without this, a merge that reported
  // nothing would pass.
  EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace kerrix_columnar
