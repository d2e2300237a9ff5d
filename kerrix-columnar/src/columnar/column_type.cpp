/*
 * Maps column types to names, stored codes and categories, and turns numerical values into u64
 * codes through to_ordered_u64. Several conversions are plain casts, so they depend on the numeric
 * values of the enums.
 */
#include "kerrix_columnar/columnar/column_type.h"

#include <fmt/format.h>

#include "kerrix_columnar/column_values/monotonic_mapping.h"

namespace kerrix_columnar {

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::I64: return "I64";
    case ColumnType::U64: return "U64";
    case ColumnType::F64: return "F64";
    case ColumnType::Bytes: return "Bytes";
    case ColumnType::Str: return "Str";
    case ColumnType::Bool: return "Bool";
    case ColumnType::IpAddr: return "IpAddr";
    case ColumnType::DateTime: return "DateTime";
  }
  return "?";
}

std::string_view numerical_type_name(NumericalType type) { return column_type_name(to_column_type(type)); }

std::optional<ColumnType> column_type_from_code(uint8_t code) {
  // DateTime has to stay the type with the highest code, with no gaps below it; otherwise valid
  // codes are refused or undefined ones accepted.
  if (code > static_cast<uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

ColumnTypeCategory column_type_category(ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: return ColumnTypeCategory::Numerical;
    case ColumnType::Bytes: return ColumnTypeCategory::Bytes;
    case ColumnType::Str: return ColumnTypeCategory::Str;
    case ColumnType::Bool: return ColumnTypeCategory::Bool;
    case ColumnType::IpAddr: return ColumnTypeCategory::IpAddr;
    case ColumnType::DateTime: break;
  }
  return ColumnTypeCategory::DateTime;
}

std::optional<NumericalType> to_numerical_type(ColumnType type) {
  if (column_type_category(type) != ColumnTypeCategory::Numerical) return std::nullopt;
  // The cast needs each numerical type to have the same code in both enums.
  return static_cast<NumericalType>(type);
}

std::string NumericalValue::debug_string() const {
  return std::visit([this](auto v) { return fmt::format("{}({})", numerical_type_name(type()), v); }, value);
}

// Converts the number to the requested type first and encodes it afterwards. A fraction is cut off
// for I64, so 2.7 is encoded as 2, and -1 held as a signed integer becomes 2^64 - 1 for U64. A
// double outside the range of the target integer is undefined behaviour, so the caller must pick a
// type that can hold the value.
uint64_t numerical_code(const NumericalValue& value, NumericalType type) {
  return std::visit(
      [type](auto v) -> uint64_t {
        switch (type) {
          case NumericalType::I64: return to_ordered_u64(static_cast<int64_t>(v));
          case NumericalType::U64: return to_ordered_u64(static_cast<uint64_t>(v));
          case NumericalType::F64: break;
        }
        return to_ordered_u64(static_cast<double>(v));
      },
      value.value);
}

}  // namespace kerrix_columnar
