// Writing `.fast` bytes and reading columns back, for the columnar file tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kerrix_columnar/columnar/columnar_reader.h"
#include "kerrix_columnar/columnar/columnar_serializer.h"
#include "kerrix_columnar/columnar/columnar_writer.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_sstable/writer.h"

namespace kerrix_columnar::testing {

// old_to_new, when given, maps each recorded row id to its new one; without it rows stay as
// recorded. num_rows comes from the caller because trailing rows without a value are never
// recorded.
inline std::vector<uint8_t> serialized(ColumnarWriter& writer, RowId num_rows,
                                       std::optional<std::span<const RowId>> old_to_new = std::nullopt) {
  kerrix_common::VecWriter out;
  writer.serialize(num_rows, old_to_new, out);
  return std::move(out).take();
}

inline ColumnarReader open_fast(const std::vector<uint8_t>& bytes) {
  return ColumnarReader::open_inner(kerrix_common::FileSlice::from_bytes(bytes));
}

// A file from raw directory entries (key, range) over `column_data`.
inline std::vector<uint8_t> raw_fast_file(const std::vector<std::pair<std::string, kerrix_common::ByteRange>>& keys,
                                          const std::vector<uint8_t>& column_data, RowId num_rows) {
  kerrix_common::VecWriter directory;
  {
    // The scope ends the table writer before directory.bytes() is read below. Keys and ranges go
    // in as given, with no check here that a range lies within column_data.
    kerrix_sstable::Writer<kerrix_sstable::RangeValueWriter> table(directory);
    for (const auto& [key, range] : keys) table.insert(key, range);
    std::move(table).finish();
  }
  kerrix_common::VecWriter out;
  out.write_all(column_data);
  out.write_all(directory.bytes());
  // The footer comes last and carries the directory's length, from which a reader can find where
  // the directory starts.
  write_columnar_footer(directory.bytes().size(), num_rows, out);
  return std::move(out).take();
}

// The values of every row of a typed column.
template <typename T>
std::vector<std::vector<T>> rows_of(const Column<T>& column, RowId num_rows) {
  std::vector<std::vector<T>> rows(num_rows);
  for (RowId row = 0; row < num_rows; ++row) {
    // The range is half-open into the values: start offsets 0, 2, 2, 3 give row 0 values 0 and 1,
    // row 1 none, and row 2 value 2.
    const RowRange range = column.index.value_row_ids(row);
    for (uint32_t i = range.start; i < range.end; ++i) rows[row].push_back(column.values->get_val(i));
  }
  return rows;
}

// The terms of a dictionary in ordinal order.
inline std::vector<std::string> terms_of(const DictionaryEncodedColumn& column) {
  std::vector<std::string> terms;
  auto stream = column.dictionary->stream();
  while (stream.advance()) terms.emplace_back(stream.key());
  return terms;
}

inline std::vector<std::vector<std::string>> term_rows_of(const DictionaryEncodedColumn& column, RowId num_rows) {
  const std::vector<std::string> terms = terms_of(column);
  std::vector<std::vector<std::string>> rows;
  for (const auto& ords : rows_of(column.term_ord_column, num_rows)) {
    auto& row = rows.emplace_back();
    // An ordinal past the dictionary becomes a marker and not an out-of-bounds read, which damaged
    // files could otherwise cause.
    for (uint64_t ord : ords) row.push_back(ord < terms.size() ? terms[ord] : "<bad ord>");
  }
  return rows;
}

}  // namespace kerrix_columnar::testing
