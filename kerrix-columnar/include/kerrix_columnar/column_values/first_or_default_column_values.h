// One u64 value per row of a column that may have zero or several values per row: the
// row's first value, or a default.
//
//   FirstOrDefaultColumnValues sort_values(index, values, 0);
//   uint64_t key = sort_values.get_val(row);
//
// The bounds include the default unless every row has a value, so that `min_value` <= v <=
// `max_value` holds for every value the view returns. Immutable and thread-safe.
#pragma once

#include <memory>

#include "kerrix_columnar/column_index/column_index.h"
#include "kerrix_columnar/column_values/column_values.h"

namespace kerrix_columnar {

class FirstOrDefaultColumnValues final : public ColumnValues<uint64_t> {
 public:
  FirstOrDefaultColumnValues(ColumnIndex index, std::shared_ptr<const ColumnValues<uint64_t>> values,
                             uint64_t default_value);

  [[nodiscard]] uint64_t get_val(uint32_t row) const override {
    const RowRange range = index_.value_row_ids(row);
    return range.start < range.end ? values_->get_val(range.start) : default_value_;
  }
  [[nodiscard]] uint64_t min_value() const override { return min_value_; }
  [[nodiscard]] uint64_t max_value() const override { return max_value_; }
  [[nodiscard]] uint32_t value_count() const override { return value_count_; }

 private:
  ColumnIndex index_;
  std::shared_ptr<const ColumnValues<uint64_t>> values_;
  uint64_t default_value_;
  uint64_t min_value_;
  uint64_t max_value_;
  uint32_t value_count_;
};

}  // namespace kerrix_columnar
