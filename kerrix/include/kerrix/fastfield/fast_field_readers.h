// The fast-field side of a segment reader: the segment's `.fast` file and the schema, and
// the lookup from a field name (with a JSON path after a dot for JSON fields) to columns.
//
//   FastFieldReaders fast = FastFieldReaders::open(fast_slice, schema);
//   if (auto column = fast.u64_lenient_for_type(std::nullopt, "price")) use(column->first, column->second);
//   auto ip = fast.dynamic_column_handle("attrs.ip", ColumnType::IpAddr);
//
// Errors are KerrixError: InvalidArgument "Field \"<name>\" is not configured as fast field"
// for a field that is not fast or a misplaced JSON path, IoError for the file's damage. An
// unknown field is no error (nothing). Immutable and shared between search threads.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kerrix/schema/schema.h"
#include "kerrix_columnar/columnar/columnar_reader.h"
#include "kerrix_common/file_slice.h"

namespace kerrix {

// A field that must have a u64 column and has none: "Fast field not available: '\"name\"'".
class FastFieldNotAvailableError : public std::exception {
 public:
  explicit FastFieldNotAvailableError(std::string field_name);
  [[nodiscard]] const std::string& field_name() const { return field_name_; }
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string field_name_;
  std::string message_;
};

class FastFieldReaders {
 public:
  [[nodiscard]] static FastFieldReaders open(const kerrix_common::FileSlice& fast_file, Schema schema);

  // The column name of the field, or nothing when no field has the name.
  [[nodiscard]] std::optional<std::string> resolve_field(std::string_view name) const;
  // The field's first column, in type-code order, of an accepted type (any type without a
  // list), read as u64 codes, with its type.
  [[nodiscard]] std::optional<std::pair<kerrix_columnar::Column<uint64_t>, kerrix_columnar::ColumnType>>
  u64_lenient_for_type(std::optional<std::span<const kerrix_columnar::ColumnType>> types, std::string_view name) const;
  [[nodiscard]] std::optional<kerrix_columnar::DynamicColumnHandle> dynamic_column_handle(
      std::string_view name, kerrix_columnar::ColumnType type) const;

  [[nodiscard]] const kerrix_columnar::ColumnarReader& columnar() const { return *columnar_; }

 private:
  FastFieldReaders(std::shared_ptr<const kerrix_columnar::ColumnarReader> columnar, Schema schema)
      : columnar_(std::move(columnar)), schema_(std::move(schema)) {}
  [[nodiscard]] std::vector<kerrix_columnar::DynamicColumnHandle> columns_of(std::string_view name) const;

  std::shared_ptr<const kerrix_columnar::ColumnarReader> columnar_;
  Schema schema_;
};

}  // namespace kerrix
