// Opens a `.fast` file (docs/kerrix-columnar-file.md) and finds its columns by name through
// the column directory. Opening reads the 20-byte footer and the directory's footer and
// index only; a column's bytes are read when its handle is opened.
//
//   ColumnarReader reader = ColumnarReader::open_inner(slice);
//   auto stream = reader.stream_for_column_range("price").into_stream();
//   for (const DynamicColumnHandle& handle : read_all_columns_in_stream(stream, reader)) ...
//   for (const auto& [name, handle] : reader.named_column_handles()) ...
//
// Errors are IoError: "Invalid data" for a footer without version 1 and the magic, the
// directory table's own errors, "Empty column name." and "Unknown column code `N`" for bad
// keys, InvalidData for lengths and ranges outside the bytes. A reader is immutable and may
// be shared between threads; handles keep the file's bytes alive on their own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kerrix_columnar/columnar/dynamic_column.h"
#include "kerrix_common/file_slice.h"
#include "kerrix_sstable/dictionary.h"

namespace kerrix_columnar {

using ColumnDirectoryStream = kerrix_sstable::Streamer<kerrix_sstable::RangeValueReader>;

class ColumnarReader {
 public:
  // The slice of the whole payload (the storage layer's own footer removed).
  [[nodiscard]] static ColumnarReader open_inner(const kerrix_common::FileSlice& slice);

  [[nodiscard]] RowId num_rows() const { return num_rows_; }
  [[nodiscard]] const kerrix_common::FileSlice& column_data() const { return column_data_; }

  // The directory keys of the name, every type: [name 0x00, name 0x01). The name is used
  // as given. The builder borrows this reader.
  [[nodiscard]] kerrix_sstable::StreamRange<kerrix_sstable::RangeValueReader> stream_for_column_range(
      std::string_view column_name) const;
  // The columns of one name in type-code order.
  [[nodiscard]] std::vector<DynamicColumnHandle> read_columns(std::string_view column_name) const;
  // Every column in key order, with its name (invalid UTF-8 replaced by U+FFFD).
  [[nodiscard]] std::vector<std::pair<std::string, DynamicColumnHandle>> named_column_handles() const;

 private:
  ColumnarReader(kerrix_sstable::SSTableDictionary directory, kerrix_common::FileSlice column_data, RowId num_rows)
      : directory_(std::move(directory)), column_data_(std::move(column_data)), num_rows_(num_rows) {}

  kerrix_sstable::SSTableDictionary directory_;
  kerrix_common::FileSlice column_data_;
  RowId num_rows_;
};

// A handle per entry of the stream, in key order; the first bad entry throws and nothing
// is returned.
[[nodiscard]] std::vector<DynamicColumnHandle> read_all_columns_in_stream(ColumnDirectoryStream& stream,
                                                                          const ColumnarReader& reader);

}  // namespace kerrix_columnar
