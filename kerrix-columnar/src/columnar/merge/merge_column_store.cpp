// The merge driver: groups the source columns, opens each group in turn, types and coerces
// it, and writes its merged column through the columnar serializer.
#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kerrix_columnar/columnar/columnar_serializer.h"
#include "kerrix_columnar/columnar/merge.h"
#include "kerrix_common/io_error.h"
#include "logging/log.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::ReadOnlyBitSet;

constexpr std::string_view kLogTarget = "kerrix_columnar::merge";

// A row at or past the bitset's max_value counts as dead. The range test runs first, so contains
// is never asked about such a row.
bool is_alive(const ReadOnlyBitSet& alive, RowId row) { return row < alive.max_value() && alive.contains(row); }

// Kinds with a column member keep their rows in an inner column of term ordinals, so the index is
// taken from there; the requires test settles this at compile time for each kind. The result
// refers into the column and must not outlive it.
const ColumnIndex& index_of(const DynamicColumn& column) {
  return std::visit(
      [](const auto& kind) -> const ColumnIndex& {
        if constexpr (requires { kind.column; }) {
          return kind.column.term_ord_column.index;
        } else {
          return kind.index;
        }
      },
      column.kind);
}

// For kinds with term ordinals this counts the stored ordinals, not the distinct terms, so a term
// used by three rows counts three times.
uint32_t num_values(const DynamicColumn& column) {
  return std::visit(
      [](const auto& kind) -> uint32_t {
        if constexpr (requires { kind.column; }) {
          return kind.column.term_ord_column.values->value_count();
        } else {
          return kind.values->value_count();
        }
      },
      column.kind);
}

// Whether some alive row of the column has a value.
bool has_alive_value(const ColumnIndex& index, const ReadOnlyBitSet& alive) {
  return std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, EmptyIndex>) {
          return false;
        } else if constexpr (std::is_same_v<Kind, FullIndex>) {
          // Every row of a full index has a value, so one alive bit is enough.
          return alive.count_set_bits() > 0;
        } else if constexpr (std::is_same_v<Kind, OptionalIndex>) {
          OptionalIndexSelectCursor cursor(kind);
          // select turns a rank among the non-null rows into a row id: with values in rows 2 and
          // 5, rank 1 gives row 5.
          for (uint32_t rank = 0; rank < kind.num_non_null_rows(); ++rank) {
            if (is_alive(alive, cursor.select(rank))) return true;
          }
          return false;
        } else {
          // The values of a row lie between its own offset and the next one, so equal neighbours
          // mean a row without values. With offsets 0, 2, 2, 3, row 1 is empty and cannot make the
          // column count as alive.
          for (RowId row = 0; row < kind.num_rows(); ++row) {
            if (kind.start_offsets->get_val(row) != kind.start_offsets->get_val(row + 1) && is_alive(alive, row)) {
              return true;
            }
          }
          return false;
        }
      },
      index.kind());
}

// Every listed row names a segment and a row it has.
void check_row_addresses(std::span<const ColumnarReader* const> readers, const ShuffledMergeOrder& order) {
  // The segment ordinal is tested first because the second half of the condition indexes readers
  // with it. A row id equal to num_rows is already out of range.
  for (const RowAddress& address : order.new_row_id_to_old_row_id) {
    if (address.segment_ord >= readers.size() || address.row_id >= readers[address.segment_ord]->num_rows()) {
      throw IoError(IoErrorKind::InvalidInput,
                    fmt::format("Row {} of segment {} is not in the merge", address.row_id, address.segment_ord));
    }
  }
  if (order.alive_bitsets.size() != readers.size()) {
    throw IoError(IoErrorKind::InvalidInput, "One alive bitset slot per segment expected");
  }
}

// A zero byte separates name and type code in a directory key, so each one inside a required name
// is turned into the digit 0 before it is matched against stored names.
std::string name_as_in_key(std::string_view name) {
  std::string result(name);
  std::replace(result.begin(), result.end(), '\0', '0');
  return result;
}

}  // namespace

// Builds one group per name and type category, where the slot index is the segment ordinal.
// Required columns go in first, so they get a group even when no segment stores them, and a stored
// column of the same category joins that group whatever its exact type.
ColumnGroups group_columns_for_merge(std::span<const ColumnarReader* const> readers,
                                     std::span<const RequiredColumn> required_columns, const MergeOrder& /*order*/) {
  ColumnGroups groups;
  const auto group = [&](std::string name, ColumnType type) -> GroupedColumnsHandle& {
    auto [it, inserted] = groups.try_emplace(ColumnGroupKey{std::move(name), column_type_category(type)});
    // All slots are made at once, so a segment without the column leaves an empty slot and does
    // not shift the later ones.
    if (inserted) it->second.columns.resize(readers.size());
    return it->second;
  };
  for (const auto& [name, type] : required_columns) {
    GroupedColumnsHandle& handle = group(name_as_in_key(name), type);
    // Asking for the same column twice with one type is accepted. Two types of one category are
    // refused, because a group ends in a single type.
    if (!handle.required_column_type) {
      handle.required_column_type = type;
    } else if (*handle.required_column_type != type) {
      throw IoError(IoErrorKind::InvalidInput,
                    "Required column conflicts with another required column of the same type category.");
    }
  }
  for (size_t segment = 0; segment < readers.size(); ++segment) {
    for (auto& [name, handle] : readers[segment]->named_column_handles()) {
      const ColumnType type = handle.column_type();
      group(std::move(name), type).columns[segment] = std::move(handle);
    }
  }
  return groups;
}

// Keeps a column only if it has values and, where a bitset applies, at least one of them is in an
// alive row. Dropped slots stay empty so that positions go on matching segments, and a column
// whose values are all deleted has no say in the merged type.
GroupedColumns GroupedColumnsHandle::open(const MergeOrder& order) const {
  const auto* shuffled = std::get_if<ShuffledMergeOrder>(&order);
  GroupedColumns grouped{required_column_type, std::vector<std::optional<DynamicColumn>>(columns.size())};
  for (size_t segment = 0; segment < columns.size(); ++segment) {
    if (!columns[segment]) continue;
    DynamicColumn column = columns[segment]->open();
    if (num_values(column) == 0) continue;
    // A null bitset means that no row filter applies to the segment, just as for an order that is
    // not shuffled.
    const ReadOnlyBitSet* alive =
        shuffled && segment < shuffled->alive_bitsets.size() ? shuffled->alive_bitsets[segment] : nullptr;
    if (alive != nullptr && !has_alive_value(index_of(column), *alive)) continue;
    grouped.columns[segment] = std::move(column);
  }
  return grouped;
}

// Takes the required type if there is one, then the single type that all present columns share,
// and otherwise chooses by value range, with I64 before U64 and F64 last. A signed minimum of -1
// beside an unsigned maximum of 10 gives I64; beside 2^63 it rules out both integer types and
// gives F64.
ColumnType GroupedColumns::column_type_after_merge() const {
  if (required_column_type) return *required_column_type;
  std::vector<ColumnType> types;
  for (const auto& column : columns) {
    if (column && std::ranges::find(types, column->column_type()) == types.end()) types.push_back(column->column_type());
  }
  if (types.size() == 1) return types.front();
  constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
  // With no column present, both flags would stay true and the answer would be I64;
  // merge_column_store skips such groups unless they have a required type.
  bool fits_signed = true;
  bool fits_unsigned = true;
  for (const auto& column : columns) {
    if (!column) continue;
    if (const auto* signed_column = std::get_if<Column<int64_t>>(&column->kind)) {
      if (signed_column->values->min_value() < 0 || signed_column->values->max_value() < 0) fits_unsigned = false;
    } else if (const auto* unsigned_column = std::get_if<Column<uint64_t>>(&column->kind)) {
      // The bound is exclusive: an unsigned 2^63 - 1 already rules out I64, the same limit that
      // CompatibleNumericalTypes applies while writing.
      if (unsigned_column->values->min_value() >= uint64_t{kI64Max} ||
          unsigned_column->values->max_value() >= uint64_t{kI64Max}) {
        fits_signed = false;
      }
    } else {
      fits_signed = false;
      fits_unsigned = false;
    }
  }
  if (fits_signed) return ColumnType::I64;
  if (fits_unsigned) return ColumnType::U64;
  return ColumnType::F64;
}

// Replaces each present column in place. Numerical types are converted, while any other type has
// to match exactly. If this throws, earlier columns may already be converted.
void coerce_columns(ColumnType type, std::vector<std::optional<DynamicColumn>>& columns) {
  const std::optional<NumericalType> numerical = to_numerical_type(type);
  for (auto& column : columns) {
    if (!column) continue;
    if (numerical) {
      std::optional<DynamicColumn> coerced = std::move(*column).coerce_numerical(*numerical);
      if (!coerced) throw IoError(IoErrorKind::InvalidInput, "");
      column = std::move(coerced);
    } else if (column->column_type() != type) {
      throw IoError(IoErrorKind::InvalidInput, fmt::format("Cannot coerce column of type `{}` to `{}`",
                                                           column_type_name(column->column_type()),
                                                           column_type_name(type)));
    }
  }
}

void merge_column_store(std::span<const ColumnarReader* const> readers,
                        std::span<const RequiredColumn> required_columns, MergeOrder order,
                        kerrix_common::ByteWriter& out) {
  // This runs before the serializer exists, so a bad order is refused before any column is
  // started.
  if (const auto* shuffled = std::get_if<ShuffledMergeOrder>(&order)) check_row_addresses(readers, *shuffled);
  ColumnarSerializer serializer(out);
  std::vector<RowId> num_rows_per_segment;
  for (const ColumnarReader* reader : readers) num_rows_per_segment.push_back(reader->num_rows());
  ColumnGroups groups = group_columns_for_merge(readers, required_columns, order);
  // Erasing each group in the loop step releases its handles once it is done, also after a
  // continue.
  for (auto it = groups.begin(); it != groups.end(); it = groups.erase(it)) {
    GroupedColumns grouped = it->second.open(order);
    const bool any_present = std::ranges::any_of(grouped.columns, [](const auto& column) { return column.has_value(); });
    // A required column is written even when no segment has a value for it; any other empty group
    // is left out of the output.
    if (!grouped.required_column_type && !any_present) continue;
    const ColumnType type = grouped.column_type_after_merge();
    // The names are gathered before coercion, which replaces columns in place and could make the
    // log show converted types instead of the source types.
    std::vector<std::string_view> source_types;
    for (const auto& column : grouped.columns) {
      if (column) source_types.push_back(column_type_name(column->column_type()));
    }
    try {
      coerce_columns(type, grouped.columns);
    } catch (const IoError&) {
      logging::error(kLogTarget, "column '{}' of types {} cannot be merged as {}", it->first.first,
                     fmt::join(source_types, ", "), column_type_name(type));
      throw;
    }
    ColumnSerializer column = serializer.start_serialize_column(it->first.first, type);
    merge_column(type, num_rows_per_segment, std::move(grouped.columns), order, column);
    column.finalize();
  }
  // The row count comes from the merge order and not from the columns, so it is known even when no
  // column was written.
  std::move(serializer).finalize(merged_num_rows(order));
}

}  // namespace kerrix_columnar
