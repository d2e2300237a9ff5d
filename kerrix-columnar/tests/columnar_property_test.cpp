// Random columns of every type and cardinality written and read back, in recorded order and
// through a random row mapping; and a small file damaged every way.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <numeric>
#include <random>
#include <variant>

#include "columnar_test_util.h"
#include "test_util.h"

namespace kerrix_columnar {
namespace {

using namespace kerrix_columnar::testing;

// Every value kind as the test compares it: doubles by their bits, dates as timestamps.
using Value = std::variant<int64_t, uint64_t, bool, Ipv6Addr, std::string>;
using Rows = std::vector<std::vector<Value>>;

constexpr ColumnType kTypes[] = {ColumnType::I64, ColumnType::U64,  ColumnType::F64,    ColumnType::Bytes,
                                 ColumnType::Str, ColumnType::Bool, ColumnType::IpAddr, ColumnType::DateTime};
constexpr Cardinality kCardinalities[] = {Cardinality::Full, Cardinality::Optional, Cardinality::Multivalued};

// Draws one value in the alternative that record() and read_rows() use for the same type. Each
// case consumes the generator in a fixed order (since C++17 the left operand of >> is evaluated
// before the right), so a seed reproduces the same columns.
Value random_value(ColumnType type, std::mt19937_64& rng) {
  switch (type) {
    case ColumnType::I64:
    // Shifting by 0 to 63 bits spreads values over many magnitudes: a shift of 63 leaves 0 or 1,
    // giving -1000 or -999, while a shift of 0 can keep the sign bit and give a huge negative
    // number.
    case ColumnType::DateTime: return static_cast<int64_t>(rng() >> (rng() % 64)) - int64_t{1000};
    case ColumnType::U64: return rng() >> (rng() % 64);
    // An int64 divided by 7 is finite, so no NaN or infinity arises here. The result travels as
    // its bits, in the uint64_t alternative.
    case ColumnType::F64: return std::bit_cast<uint64_t>(static_cast<double>(static_cast<int64_t>(rng())) / 7.0);
    case ColumnType::Bool: return rng() % 2 == 0;
    case ColumnType::IpAddr: {
      Ipv6Addr addr{};
      addr[static_cast<size_t>(rng() % 16)] = static_cast<uint8_t>(rng());
      addr[15] = static_cast<uint8_t>(rng() % 8);
      return addr;
    }
    case ColumnType::Bytes:
    case ColumnType::Str: break;
  }
  // Zero to five characters, from a to d for Str and from 0 to 2 for Bytes. Such a small alphabet
  // makes repeated and empty terms common, and Bytes terms can hold a 0 byte.
  std::string text(rng() % 6, '\0');
  for (char& c : text) c = static_cast<char>(type == ColumnType::Str ? 'a' + rng() % 4 : rng() % 3);
  return text;
}

// Passes one value to the writer call for its type. The alternative must match what random_value()
// returns for that type, since std::get throws on any other; F64 is turned back from bits into a
// double.
void record(ColumnarWriter& writer, RowId row, const std::string& name, ColumnType type, const Value& value) {
  switch (type) {
    case ColumnType::I64: writer.record(row, name, NumericalValue::i64(std::get<int64_t>(value))); break;
    case ColumnType::U64: writer.record(row, name, NumericalValue::u64(std::get<uint64_t>(value))); break;
    case ColumnType::F64:
      writer.record(row, name, NumericalValue::f64(std::bit_cast<double>(std::get<uint64_t>(value))));
      break;
    case ColumnType::DateTime: writer.record_datetime(row, name, std::get<int64_t>(value)); break;
    case ColumnType::Bool: writer.record_bool(row, name, std::get<bool>(value)); break;
    case ColumnType::IpAddr: writer.record_ip_addr(row, name, std::get<Ipv6Addr>(value)); break;
    case ColumnType::Str: writer.record_str(row, name, std::get<std::string>(value)); break;
    case ColumnType::Bytes: {
      const auto& bytes = std::get<std::string>(value);
      writer.record_bytes(row, name, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      break;
    }
  }
}

template <typename T, typename Convert>
Rows typed_rows(const Column<T>& column, RowId num_rows, Convert&& convert) {
  Rows rows;
  for (const auto& row : rows_of(column, num_rows)) {
    auto& out = rows.emplace_back();
    // For bool, iterating a const std::vector<bool> yields temporaries; a const reference can bind
    // to them, where a plain reference could not.
    for (const T& v : row) out.push_back(convert(v));
  }
  return rows;
}

// Reads a column back in the form the model uses, so the two can be compared directly. The held
// column type picks the branch; doubles become bits and DateTime becomes nanoseconds, while what
// remains must be Str or Bytes, as std::get throws otherwise.
Rows read_rows(const DynamicColumn& column, RowId num_rows) {
  const auto same = [](auto v) { return Value(v); };
  if (const auto* c = std::get_if<Column<int64_t>>(&column.kind)) return typed_rows(*c, num_rows, same);
  if (const auto* c = std::get_if<Column<uint64_t>>(&column.kind)) return typed_rows(*c, num_rows, same);
  if (const auto* c = std::get_if<Column<bool>>(&column.kind)) return typed_rows(*c, num_rows, same);
  if (const auto* c = std::get_if<Column<Ipv6Addr>>(&column.kind)) return typed_rows(*c, num_rows, same);
  if (const auto* c = std::get_if<Column<double>>(&column.kind)) {
    return typed_rows(*c, num_rows, [](double v) { return Value(std::bit_cast<uint64_t>(v)); });
  }
  if (const auto* c = std::get_if<Column<DateTime>>(&column.kind)) {
    return typed_rows(*c, num_rows, [](DateTime v) { return Value(v.into_timestamp_nanos()); });
  }
  const DictionaryEncodedColumn& dictionary = std::holds_alternative<StrColumn>(column.kind)
                                                  ? std::get<StrColumn>(column.kind).column
                                                  : std::get<BytesColumn>(column.kind).column;
  Rows rows;
  for (const auto& row : term_rows_of(dictionary, num_rows)) rows.emplace_back(row.begin(), row.end());
  return rows;
}

struct Model {
  std::map<std::string, std::pair<ColumnType, Rows>> columns;
};

Model write_random(ColumnarWriter& writer, RowId num_rows, std::mt19937_64& rng) {
  Model model;
  for (const ColumnType type : kTypes) {
    for (const Cardinality cardinality : kCardinalities) {
      const std::string name = fmt::format("{}/{}", column_type_name(type), static_cast<int>(cardinality));
      // Declaring the type first creates the column even when num_rows is 0, and the test expects
      // all 24 names. It also pins the numeric type: undeclared, U64 values 1 and 2 alone would
      // come out as an I64 column.
      writer.record_column_type(name, type, false);
      Rows rows(num_rows);
      for (RowId row = 0; row < num_rows; ++row) {
        size_t count = 1;
        // Row 0 fixes the cardinality whatever the draws: an Optional column has it empty, a
        // Multivalued one gives it two values. With one row, the Optional column therefore holds
        // no value at all.
        if (cardinality == Cardinality::Optional) count = (rng() % 3 == 0 || row == 0) ? 0 : 1;
        if (cardinality == Cardinality::Multivalued) count = row == 0 ? 2 : rng() % 4;
        for (size_t k = 0; k < count; ++k) {
          rows[row].push_back(random_value(type, rng));
          record(writer, row, name, type, rows[row].back());
        }
      }
      model.columns[name] = {type, std::move(rows)};
    }
  }
  return model;
}

TEST(ColumnarPropertyTest, EveryTypeAndCardinalityReadsBackPerRow) {
  std::mt19937_64 rng(35);
  for (const RowId num_rows : {RowId{0}, RowId{1}, RowId{513}, RowId{70'000}}) {
    for (const bool remapped : {false, true}) {
      SCOPED_TRACE(fmt::format("{} rows, remapped {}", num_rows, remapped));
      ColumnarWriter writer;
      Model model = write_random(writer, num_rows, rng);
      std::vector<RowId> old_to_new(num_rows);
      std::iota(old_to_new.begin(), old_to_new.end(), RowId{0});
      // old_to_new[old] is the new row id. The shuffle runs even when the mapping goes unused, and
      // the generator carries on through all eight combinations, so changing one changes the data
      // of later ones.
      std::shuffle(old_to_new.begin(), old_to_new.end(), rng);
      const ColumnarReader reader = open_fast(
          serialized(writer, num_rows, remapped ? std::optional<std::span<const RowId>>(old_to_new) : std::nullopt));
      ASSERT_EQ(reader.named_column_handles().size(), model.columns.size());
      for (auto& [name, column] : model.columns) {
        auto& [type, rows] = column;
        if (remapped) {
          Rows moved(num_rows);
          for (RowId old = 0; old < num_rows; ++old) moved[old_to_new[old]] = rows[old];
          rows = std::move(moved);
        }
        const auto handles = reader.read_columns(name);
        ASSERT_EQ(handles.size(), 1U) << name;
        EXPECT_EQ(handles[0].column_type(), type) << name;
        EXPECT_TRUE(read_rows(handles[0].open(), num_rows) == rows) << name;
        size_t num_values = 0;
        for (const auto& row : rows) num_values += row.size();
        EXPECT_EQ(handles[0].open_u64_lenient()->values->value_count(), num_values) << name;
      }
    }
  }
}

TEST(ColumnarCorruptionTest, EveryPrefixAndBitFlipOpensOrFails) {
  std::mt19937_64 rng(11);
  ColumnarWriter writer;
  for (RowId row = 0; row < 3; ++row) {
    for (const ColumnType type : kTypes) {
      if (type == ColumnType::Bool && row == 1) continue;  // an Optional column
      const std::string name(column_type_name(type).substr(0, 1));
      record(writer, row, name, type, random_value(type, rng));
      if (type == ColumnType::Str) record(writer, row, name, type, random_value(type, rng));
    }
  }
  const std::vector<uint8_t> bytes = serialized(writer, 3);
  damage_each_way(bytes, [](kerrix_common::OwnedBytes damaged) {
    const ColumnarReader reader = ColumnarReader::open_inner(kerrix_common::FileSlice::from_owned_bytes(damaged));
    for (const auto& [name, handle] : reader.named_column_handles()) {
      // Caught here so that one unreadable column does not end the pass: its u64 view and the
      // other columns are still tried. The cap of 100 matters because the row count comes from
      // damaged bytes and rows_of() allocates a vector per row.
      try {
        (void)read_rows(handle.open(), reader.num_rows() > 100 ? 100 : reader.num_rows());
      } catch (const kerrix_common::IoError&) {
      }
      const auto codes = handle.open_u64_lenient();
      // The value count can be damaged too, so the loop stops at 100.
      for (uint32_t i = 0; i < std::min<uint32_t>(codes->values->value_count(), 100); ++i) {
        (void)codes->values->get_val(i);
      }
    }
  });
}

}  // namespace
}  // namespace kerrix_columnar
