/*
 * Works out the row count and the value bounds of a column that is read through an index with a
 * default value.
 */
#include "kerrix_columnar/column_values/first_or_default_column_values.h"

#include <algorithm>

namespace kerrix_columnar {
namespace {

uint32_t rows_of(const ColumnIndex& index, const ColumnValues<uint64_t>& values) {
  const auto& kind = index.kind();
  if (std::holds_alternative<EmptyIndex>(kind)) return 0;
  // A full index has exactly one value per row, so the number of values is the number of rows.
  if (std::holds_alternative<FullIndex>(kind)) return values.value_count();
  if (const auto* optional = std::get_if<OptionalIndex>(&kind)) return optional->num_rows();
  return std::get<MultivaluedIndex>(kind).num_rows();
}

}  // namespace

// The bounds and the row count are read from the members, as the parameters are already moved
// from; index_ and values_ must therefore be declared first.
FirstOrDefaultColumnValues::FirstOrDefaultColumnValues(ColumnIndex index,
                                                       std::shared_ptr<const ColumnValues<uint64_t>> values,
                                                       uint64_t default_value)
    : index_(std::move(index)),
      values_(std::move(values)),
      default_value_(default_value),
      min_value_(values_->min_value()),
      max_value_(values_->max_value()),
      value_count_(rows_of(index_, *values_)) {
  // Other index kinds may have rows without a value, so the bounds must include the default:
  // values 5 to 9 with default 0 give 0 to 9.
  if (!std::holds_alternative<FullIndex>(index_.kind())) {
    min_value_ = std::min(min_value_, default_value);
    max_value_ = std::max(max_value_, default_value);
  }
}

}  // namespace kerrix_columnar
