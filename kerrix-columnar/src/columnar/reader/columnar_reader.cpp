/*
 * Opens a columnar file and hands out unopened handles to its columns. The file is taken apart
 * from its end: footer, then column directory, then column data. The directory is a sorted table
 * whose keys are the column name, a zero byte and a type code, and whose values are byte ranges in
 * the column data. Lookup by name and the full listing turn entries into handles through the same
 * checks, which report malformed input as InvalidData.
 */
#include "kerrix_columnar/columnar/columnar_reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix_columnar/columnar/columnar_serializer.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/utf8.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::FileSlice;
using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

[[noreturn]] void throw_invalid(const std::string& message) { throw IoError(IoErrorKind::InvalidData, message); }

// The type code of a directory key, and the handle of its range.
DynamicColumnHandle handle_of(std::string_view key, const kerrix_common::ByteRange& range,
                              const ColumnarReader& reader) {
  if (key.empty()) throw_invalid("Empty column name.");
  const auto code = static_cast<uint8_t>(key.back());
  const std::optional<ColumnType> type = column_type_from_code(code);
  if (!type) throw_invalid(fmt::format("Unknown column code `{}`", code));
  const FileSlice& data = reader.column_data();
  // Both tests are needed to keep the slice inside the column data. Offsets count from the start
  // of that data, not from the start of the file.
  if (range.start > range.end || range.end > data.len()) {
    throw_invalid(fmt::format("Column range {}..{} outside the {} bytes of column data", range.start, range.end,
                              data.len()));
  }
  return DynamicColumnHandle(data.slice(range.start, range.end), *type, reader.num_rows());
}

// advance returns false at the end of the stream and also on an error, so this has to follow each
// read loop; without it a damaged directory would pass for a shorter list.
void rethrow_stream_error(const ColumnDirectoryStream& stream) {
  if (const IoError* error = stream.error()) throw *error;
}

}  // namespace

ColumnarReader ColumnarReader::open_inner(const FileSlice& slice) {
  if (slice.len() < kColumnarFooterLen) {
    throw_invalid(fmt::format("Columnar file of {} bytes, shorter than its {}-byte footer", slice.len(),
                              kColumnarFooterLen));
  }
  // In the footer, bytes 0 to 7 hold the directory length, 8 to 11 the row count, and 12 to 19 the
  // format version and magic.
  const auto [payload, footer_slice] = slice.split_off_tail(kColumnarFooterLen);
  const kerrix_common::OwnedBytes footer = footer_slice.read_bytes();
  const uint8_t* bytes = footer.data();
  uint8_t expected[8] = {};
  kerrix_common::store_le(expected, kColumnarFormatVersion);
  std::copy(std::begin(kColumnarMagic), std::end(kColumnarMagic), expected + 4);
  if (!std::equal(bytes + 12, bytes + 20, expected)) throw_invalid("Invalid data");
  const uint64_t directory_len = kerrix_common::load_le<uint64_t>(bytes);
  const uint32_t num_rows = kerrix_common::load_le<uint32_t>(bytes + 8);
  if (directory_len > payload.len()) {
    throw_invalid(fmt::format("Column directory of {} bytes in a payload of {} bytes", directory_len, payload.len()));
  }
  // A payload of 1000 bytes with a directory length of 200 splits into 800 bytes of column data
  // followed by the directory. The check above keeps the split within the payload.
  const auto [column_data, directory] = payload.split_off_tail(directory_len);
  if (directory.len() < kColumnarFooterLen) {
    throw_invalid(fmt::format("Column directory of {} bytes, shorter than a table footer", directory.len()));
  }
  return ColumnarReader(kerrix_sstable::SSTableDictionary::open(directory), column_data, num_rows);
}

// The range runs from the name plus byte 0 up to, but not including, the name plus byte 1, which
// covers the column under each type code. For ab, the keys of abc stay outside because c sorts
// after byte 1.
kerrix_sstable::StreamRange<kerrix_sstable::RangeValueReader> ColumnarReader::stream_for_column_range(
    std::string_view column_name) const {
  std::string lower(column_name);
  lower.push_back('\0');
  std::string upper(column_name);
  upper.push_back('\1');
  auto range = directory_.range<kerrix_sstable::RangeValueReader>();
  range.ge(lower).lt(upper);
  return range;
}

// One name can be stored under several types, so the result may hold more than one handle; an
// unknown name gives an empty vector.
std::vector<DynamicColumnHandle> ColumnarReader::read_columns(std::string_view column_name) const {
  ColumnDirectoryStream stream = stream_for_column_range(column_name).into_stream();
  return read_all_columns_in_stream(stream, *this);
}

std::vector<std::pair<std::string, DynamicColumnHandle>> ColumnarReader::named_column_handles() const {
  std::vector<std::pair<std::string, DynamicColumnHandle>> columns;
  ColumnDirectoryStream stream = directory_.stream<kerrix_sstable::RangeValueReader>();
  while (stream.advance()) {
    const std::string_view key = stream.key();
    DynamicColumnHandle handle = handle_of(key, stream.value(), *this);
    // handle_of lets a one-byte key through, so this test keeps size() - 2 from wrapping around.
    if (key.size() < 2) throw_invalid(fmt::format("Column key of {} byte has no name separator", key.size()));
    const std::string_view name = key.substr(0, key.size() - 2);
    columns.emplace_back(
        kerrix_common::to_utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size())),
        std::move(handle));
  }
  rethrow_stream_error(stream);
  return columns;
}

// Reads from the stream's current position to its end. The stream must come from this reader's
// directory, since the ranges are cut out of this reader's column data.
std::vector<DynamicColumnHandle> read_all_columns_in_stream(ColumnDirectoryStream& stream,
                                                            const ColumnarReader& reader) {
  std::vector<DynamicColumnHandle> handles;
  while (stream.advance()) handles.push_back(handle_of(stream.key(), stream.value(), reader));
  rethrow_stream_error(stream);
  return handles;
}

}  // namespace kerrix_columnar
