// Merges the `.fast` files of several segments into the `.fast` file of one merged segment:
// same-named columns of one type category are grouped, given one type, coerced to it and
// written as one column whose rows follow the merge order. The result is laid out as the
// columnar writer lays out a new file (docs/kerrix-columnar-file.md).
//
//   std::vector<const ColumnarReader*> readers = {&first, &second};
//   MergeOrder order = StackMergeOrder::stack(readers);          // or a ShuffledMergeOrder
//   merge_column_store(readers, {{"price", ColumnType::U64}}, std::move(order), out);
//
// Errors are IoError: InvalidInput for conflicting required columns and for columns that
// cannot take the merged type, the source columns' and dictionaries' read errors, InvalidData
// for a term ordinal outside its dictionary, and the output's errors. Everything runs on the
// calling thread; the source readers are only read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kerrix_columnar/columnar/columnar_reader.h"
#include "kerrix_common/bit_set.h"
#include "kerrix_common/byte_writer.h"

namespace kerrix_columnar {

// Segments follow one another: entry k is the number of rows of segments 0 to k.
struct StackMergeOrder {
  std::vector<RowId> cumulated_row_counts;

  [[nodiscard]] static StackMergeOrder stack(std::span<const ColumnarReader* const> readers);
  [[nodiscard]] static StackMergeOrder stack_row_counts(std::span<const RowId> row_counts);
  // The merged row of segment `segment`'s first row.
  [[nodiscard]] RowId offset(size_t segment) const { return segment == 0 ? 0 : cumulated_row_counts[segment - 1]; }
  [[nodiscard]] RowId num_rows() const { return cumulated_row_counts.empty() ? 0 : cumulated_row_counts.back(); }
};

struct RowAddress {
  uint32_t segment_ord = 0;
  RowId row_id = 0;
  friend bool operator==(const RowAddress&, const RowAddress&) = default;
};

// Merged row j is the source row `new_row_id_to_old_row_id[j]`. One alive set per segment,
// null when the segment keeps all its rows; the sets are borrowed.
struct ShuffledMergeOrder {
  std::vector<RowAddress> new_row_id_to_old_row_id;
  std::vector<const kerrix_common::ReadOnlyBitSet*> alive_bitsets;

  [[nodiscard]] RowId num_rows() const { return static_cast<RowId>(new_row_id_to_old_row_id.size()); }
};

using MergeOrder = std::variant<StackMergeOrder, ShuffledMergeOrder>;

[[nodiscard]] RowId merged_num_rows(const MergeOrder& order);

// The columns of one name and category across the segments, one slot per segment.
struct GroupedColumns {
  std::optional<ColumnType> required_column_type;
  std::vector<std::optional<DynamicColumn>> columns;

  // The required type; else the one type of the present columns; else I64, U64 or F64 by
  // the numerical columns' bounds.
  [[nodiscard]] ColumnType column_type_after_merge() const;
};

struct GroupedColumnsHandle {
  std::optional<ColumnType> required_column_type;
  std::vector<std::optional<DynamicColumnHandle>> columns;

  // Opens every slot; a column without values, or (shuffled) without an alive row that has
  // a value, leaves its slot empty.
  [[nodiscard]] GroupedColumns open(const MergeOrder& order) const;
};

using RequiredColumn = std::pair<std::string, ColumnType>;
using ColumnGroupKey = std::pair<std::string, ColumnTypeCategory>;
// Ordered by name bytes, then category: the order of the directory keys.
using ColumnGroups = std::map<ColumnGroupKey, GroupedColumnsHandle>;

[[nodiscard]] ColumnGroups group_columns_for_merge(std::span<const ColumnarReader* const> readers,
                                                   std::span<const RequiredColumn> required_columns,
                                                   const MergeOrder& order);

// Converts the present columns to `type` in place.
void coerce_columns(ColumnType type, std::vector<std::optional<DynamicColumn>>& columns);

// Writes one column of `type` (the columns already coerced to it) for the merged rows.
void merge_column(ColumnType type, std::span<const RowId> num_rows_per_segment,
                  std::vector<std::optional<DynamicColumn>> columns, const MergeOrder& order,
                  kerrix_common::ByteWriter& out);

// Writes the whole merged `.fast` content into `out` and flushes it.
void merge_column_store(std::span<const ColumnarReader* const> readers,
                        std::span<const RequiredColumn> required_columns, MergeOrder order,
                        kerrix_common::ByteWriter& out);

// The union of several dictionaries, each distinct key once, in increasing byte order.
class TermMerger {
 public:
  struct Held {
    uint32_t segment_ord = 0;
    uint64_t term_ord = 0;
  };

  explicit TermMerger(std::vector<std::pair<uint32_t, kerrix_sstable::Streamer<kerrix_sstable::EmptyValueReader>>> streams);

  // False once every dictionary is exhausted; a dictionary block that does not read throws
  // its IoError.
  bool advance();
  [[nodiscard]] std::string_view key() const { return key_; }
  // The dictionaries holding the current key, by increasing segment ordinal.
  [[nodiscard]] const std::vector<Held>& current() const { return current_; }

 private:
  using Stream = kerrix_sstable::Streamer<kerrix_sstable::EmptyValueReader>;
  struct Source {
    uint32_t segment_ord;
    Stream stream;
  };

  std::vector<Source> sources_;
  std::vector<size_t> heap_;
  std::vector<size_t> current_sources_;
  std::vector<Held> current_;
  std::string key_;
  bool started_ = false;
};

// The term ordinals used by the alive rows of `column`; the set ends after the largest one.
// A stored ordinal at or past the dictionary's size throws IoError InvalidData.
[[nodiscard]] kerrix_common::BitSet compute_term_bitset(const DictionaryEncodedColumn& column,
                                                        const kerrix_common::ReadOnlyBitSet& alive);

}  // namespace kerrix_columnar
