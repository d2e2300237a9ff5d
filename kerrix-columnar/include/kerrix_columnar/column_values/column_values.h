// The read side of a column's values: one flat, immutable array of T in row order, asked
// for single values, batches, consecutive runs, the indexes whose value lies in a range,
// its bounds, its length and an iteration.
//
//   std::shared_ptr<const ColumnValues<int64_t>> values = open_u64_column_values<int64_t>(bytes);
//   int64_t first = values->get_val(0);
//   std::vector<uint32_t> hits;
//   values->row_ids_in_value_range(-5, 5, {0, values->value_count()}, hits);
//
// Implementations are immutable after construction and may be read from any number of
// threads at once; they are shared through std::shared_ptr. A holder of a type-erased
// column recovers the concrete reader with std::dynamic_pointer_cast.
//
// Reading an index at or past `value_count` never reads outside the stored bytes: the
// codec readers answer with their minimum there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kerrix_common/fatal.h"

namespace kerrix_columnar {

// A half-open range of row ids (or value indexes): start included, end excluded.
struct RowRange {
  uint32_t start = 0;
  uint32_t end = 0;
};

template <typename T>
class ColumnValues;

// Walks a column's values from index 0 to `value_count` - 1. Borrows the column.
template <typename T>
class ColumnValuesIterator {
 public:
  explicit ColumnValuesIterator(const ColumnValues<T>& column) : column_(&column), end_(column.value_count()) {}

  std::optional<T> next() {
    if (position_ >= end_) return std::nullopt;
    return column_->get_val(position_++);
  }
  [[nodiscard]] uint32_t remaining() const { return end_ - position_; }

 private:
  const ColumnValues<T>* column_;
  uint32_t position_ = 0;
  uint32_t end_;
};

inline void check_batch_lengths(size_t indexes, size_t output) {
  if (indexes != output) kerrix_common::fatal("assertion failed: indexes.len() == output.len()");
}

template <typename T>
class ColumnValues {
 public:
  virtual ~ColumnValues() = default;

  // The value at `index`.
  [[nodiscard]] virtual T get_val(uint32_t index) const = 0;

  // output[k] = get_val(indexes[k]); the two lengths must be equal (fatal otherwise).
  virtual void get_batch(std::span<const uint32_t> indexes, std::span<T> output) const {
    check_batch_lengths(indexes.size(), output.size());
    for (size_t k = 0; k < indexes.size(); ++k) output[k] = get_val(indexes[k]);
  }
  virtual void get_batch_opt(std::span<const uint32_t> indexes, std::span<std::optional<T>> output) const {
    check_batch_lengths(indexes.size(), output.size());
    for (size_t k = 0; k < indexes.size(); ++k) output[k] = get_val(indexes[k]);
  }
  // output[k] = get_val(start + k), the index taken modulo 2^32.
  virtual void fill_range(uint64_t start, std::span<T> output) const {
    for (size_t k = 0; k < output.size(); ++k) output[k] = get_val(static_cast<uint32_t>(start + k));
  }

  // Appends to `hits`, ascending, every index i of [rows.start, min(rows.end, value_count))
  // whose value v has lower <= v <= upper. `hits` is passed empty.
  virtual void row_ids_in_value_range(T lower, T upper, RowRange rows, std::vector<uint32_t>& hits) const {
    scan_row_ids_in_value_range(lower, upper, rows, hits);
  }

  // Bounds of every value: min_value() <= v <= max_value().
  [[nodiscard]] virtual T min_value() const = 0;
  [[nodiscard]] virtual T max_value() const = 0;
  [[nodiscard]] virtual uint32_t value_count() const = 0;

  [[nodiscard]] ColumnValuesIterator<T> iter_values() const { return ColumnValuesIterator<T>(*this); }

 protected:
  // The plain scan: every value of the row range computed and compared.
  void scan_row_ids_in_value_range(T lower, T upper, RowRange rows, std::vector<uint32_t>& hits) const {
    if (upper < lower) return;
    const uint32_t end = rows.end < value_count() ? rows.end : value_count();
    for (uint32_t i = rows.start; i < end; ++i) {
      const T value = get_val(i);
      if (lower <= value && value <= upper) hits.push_back(i);
    }
  }
};

}  // namespace kerrix_columnar
