// Opened columns of a `.fast` file. `Column<T>` pairs a column index (which rows have
// values) with typed values; a `DynamicColumn` is a column of any of the eight column types;
// a `DynamicColumnHandle` is a column's bytes not opened yet.
//
//   DynamicColumn column = handle.open();
//   if (auto* prices = std::get_if<Column<int64_t>>(&column.kind)) {
//     for (uint32_t i : index_range(prices->index.value_row_ids(row))) use(prices->values->get_val(i));
//   }
//   std::optional<Column<uint64_t>> codes = handle.open_u64_lenient();
//   std::optional<DynamicColumn> as_f64 = std::move(column).coerce_numerical(NumericalType::F64);
//
// Opening reads the column's whole byte range once and checks it: lengths against the bytes,
// and the index against the values (a Full index needs one value per row, an Optional one as
// many values as non-null rows, a Multivalued one row count + 1 start offsets ending at the
// value count); damage gives IoError InvalidData, never a read outside the bytes. Opened
// columns are immutable, share their bytes by reference counting and may be read from any
// thread.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "kerrix_columnar/column_index/column_index.h"
#include "kerrix_columnar/column_values/column_values.h"
#include "kerrix_columnar/column_values/monotonic_mapping.h"
#include "kerrix_columnar/columnar/column_type.h"
#include "kerrix_common/file_slice.h"
#include "kerrix_sstable/dictionary.h"

namespace kerrix_columnar {

template <typename T>
struct Column {
  ColumnIndex index;
  std::shared_ptr<const ColumnValues<T>> values;
};

// A Bytes or Str column: its sorted dictionary and the term ordinal of every value.
struct DictionaryEncodedColumn {
  std::shared_ptr<const kerrix_sstable::SSTableDictionary> dictionary;
  Column<uint64_t> term_ord_column;
};

struct BytesColumn {
  DictionaryEncodedColumn column;
};
struct StrColumn {
  DictionaryEncodedColumn column;
};

struct DynamicColumn {
  using Kind = std::variant<Column<bool>, Column<int64_t>, Column<uint64_t>, Column<double>, Column<Ipv6Addr>,
                            Column<DateTime>, BytesColumn, StrColumn>;
  Kind kind;

  [[nodiscard]] ColumnType column_type() const;
  // The column as `target` without loss of information (the index is shared, the values
  // wrapped): U64 to I64 when the maximum is at most 2^63 - 1, I64 to U64 when the minimum
  // is at least 0, I64 and U64 to F64 always, each type to itself; otherwise nothing.
  [[nodiscard]] std::optional<DynamicColumn> coerce_numerical(NumericalType target) &&;
};

// The values as their order-preserving u64 codes (Bool, I64, U64, F64, DateTime); nothing
// for IpAddr, Bytes and Str.
[[nodiscard]] std::optional<Column<uint64_t>> dynamic_column_to_u64_monotonic(DynamicColumn column);

class DynamicColumnHandle {
 public:
  // `num_rows` is the row count of the file the column belongs to.
  DynamicColumnHandle(kerrix_common::FileSlice slice, ColumnType type, RowId num_rows)
      : slice_(std::move(slice)), type_(type), num_rows_(num_rows) {}

  [[nodiscard]] ColumnType column_type() const { return type_; }
  [[nodiscard]] const kerrix_common::FileSlice& file_slice() const { return slice_; }

  // Throws IoError.
  [[nodiscard]] DynamicColumn open() const;
  // The stored u64 codes of any type (term ordinals for Bytes and Str, compact codes for
  // IpAddr); never nothing. Throws IoError.
  [[nodiscard]] std::optional<Column<uint64_t>> open_u64_lenient() const;

 private:
  kerrix_common::FileSlice slice_;
  ColumnType type_;
  RowId num_rows_;
};

}  // namespace kerrix_columnar
