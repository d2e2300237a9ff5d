/*
 * Finds the columns of a segment's fast fields by the names users write. A name is first resolved
 * against the schema to a column name, then the columns stored under it are searched by type. An
 * unknown field gives an empty result, while a known field that cannot be read this way throws.
 */
#include "kerrix/fastfield/fast_field_readers.h"

#include <algorithm>

#include "kerrix/kerrix_error.h"
#include "kerrix_common/debug_string.h"
#include "kerrix_common/json_path.h"

namespace kerrix {

using kerrix_columnar::ColumnarReader;
using kerrix_columnar::ColumnType;
using kerrix_columnar::DynamicColumnHandle;

FastFieldNotAvailableError::FastFieldNotAvailableError(std::string field_name)
    : field_name_(std::move(field_name)),
      message_("Fast field not available: '" + kerrix_common::quoted(field_name_) + "'") {}

FastFieldReaders FastFieldReaders::open(const kerrix_common::FileSlice& fast_file, Schema schema) {
  auto columnar = convert_errors([&] { return std::make_shared<const ColumnarReader>(ColumnarReader::open_inner(fast_file)); });
  return FastFieldReaders(std::move(columnar), std::move(schema));
}

std::optional<std::string> FastFieldReaders::resolve_field(std::string_view name) const {
  const auto found = schema_.find_field(name);
  if (!found) return std::nullopt;
  const auto& [field, rest] = *found;
  const FieldEntry& entry = schema_.get_field_entry(field);
  const bool is_json = entry.field_type.kind() == FieldKind::JsonObject;
  // A JSON field needs a path below it, and a field of another kind must not have one. For a JSON
  // field, rest being empty makes both sides true and throws.
  if (!entry.is_fast() || is_json == rest.empty()) {
    throw KerrixError::invalid_argument("Field \"" + std::string(name) + "\" is not configured as fast field");
  }
  if (!is_json) return entry.name;
  // Has to build the name as FastFieldsWriter does, with the same dot expansion and one push per
  // key, or the lookup would miss the column.
  kerrix_common::JsonPathWriter path;
  path.set_path(entry.name);
  path.set_expand_dots(entry.field_type.as<JsonObjectOptions>().expand_dots_enabled);
  for (const std::string& segment : kerrix_common::split_json_path(rest)) path.push(segment);
  return path.as_bytes();
}

std::vector<DynamicColumnHandle> FastFieldReaders::columns_of(std::string_view column_name) const {
  return convert_errors([&] { return columnar_->read_columns(column_name); });
}

// Returns the first column whose type is in types and which opens as u64; without types, each
// column type is a candidate. The returned type tells the caller what the u64 values stand for.
std::optional<std::pair<kerrix_columnar::Column<uint64_t>, ColumnType>> FastFieldReaders::u64_lenient_for_type(
    std::optional<std::span<const ColumnType>> types, std::string_view name) const {
  const std::optional<std::string> column_name = resolve_field(name);
  if (!column_name) return std::nullopt;
  for (const DynamicColumnHandle& handle : columns_of(*column_name)) {
    if (types && std::find(types->begin(), types->end(), handle.column_type()) == types->end()) continue;
    if (auto column = convert_errors([&] { return handle.open_u64_lenient(); })) {
      return std::pair{std::move(*column), handle.column_type()};
    }
  }
  return std::nullopt;
}

// Needs an exact type match, since several columns of different types can share one name.
std::optional<DynamicColumnHandle> FastFieldReaders::dynamic_column_handle(std::string_view name,
                                                                           ColumnType type) const {
  const std::optional<std::string> column_name = resolve_field(name);
  if (!column_name) return std::nullopt;
  for (DynamicColumnHandle& handle : columns_of(*column_name)) {
    if (handle.column_type() == type) return std::move(handle);
  }
  return std::nullopt;
}

}  // namespace kerrix
