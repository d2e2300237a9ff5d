// The types of the columns of a `.fast` file and of the numbers the columnar writer takes.
// docs/kerrix-columnar-file.md describes where the type codes are stored.
//
//   ColumnType type = column_type_from_code(4).value();   // ColumnType::Str
//   column_type_name(type);                               // "Str"
//   NumericalValue::u64(5).type();                        // NumericalType::U64
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kerrix_columnar/column_index/column_index.h"

namespace kerrix_columnar {

// A row of a segment: the segment's document id.
using RowId = uint32_t;

// How many values the rows of a column have; the code is the column index's first byte.
using Cardinality = IndexCardinality;

// The one-byte code is the last byte of a column's directory key.
enum class ColumnType : uint8_t {
  I64 = 0,
  U64 = 1,
  F64 = 2,
  Bytes = 3,
  Str = 4,
  Bool = 5,
  IpAddr = 6,
  DateTime = 7,
};

// The numerical subset, with the same codes.
enum class NumericalType : uint8_t { I64 = 0, U64 = 1, F64 = 2 };

// Merge groups: the numerical types form one category.
enum class ColumnTypeCategory : uint8_t { Numerical, Bytes, Str, Bool, IpAddr, DateTime };

// "I64", "U64", "F64", "Bytes", "Str", "Bool", "IpAddr", "DateTime".
[[nodiscard]] std::string_view column_type_name(ColumnType type);
[[nodiscard]] std::string_view numerical_type_name(NumericalType type);
// None for codes above 7.
[[nodiscard]] std::optional<ColumnType> column_type_from_code(uint8_t code);
[[nodiscard]] ColumnTypeCategory column_type_category(ColumnType type);
[[nodiscard]] constexpr ColumnType to_column_type(NumericalType type) { return static_cast<ColumnType>(type); }
// None for the non-numerical types.
[[nodiscard]] std::optional<NumericalType> to_numerical_type(ColumnType type);

// A tagged number; the variant index is the NumericalType code.
struct NumericalValue {
  std::variant<int64_t, uint64_t, double> value;

  [[nodiscard]] static NumericalValue i64(int64_t v) { return {v}; }
  [[nodiscard]] static NumericalValue u64(uint64_t v) { return {v}; }
  [[nodiscard]] static NumericalValue f64(double v) { return {v}; }

  [[nodiscard]] NumericalType type() const { return static_cast<NumericalType>(value.index()); }
  // "I64(-3)", "U64(5)", "F64(1.5)".
  [[nodiscard]] std::string debug_string() const;
  bool operator==(const NumericalValue&) const = default;
};

// The order-preserving u64 code of the value in a column of `type`: I64 and U64 values in
// an F64 column become the nearest float first. The value must fit the type (an F64 value
// never reaches an integer column, a negative I64 never a U64 column).
[[nodiscard]] uint64_t numerical_code(const NumericalValue& value, NumericalType type);

}  // namespace kerrix_columnar
