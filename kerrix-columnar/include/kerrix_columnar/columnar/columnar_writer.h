// Gathers every fast-field value of one segment in memory and writes the segment's `.fast`
// file at its end. A column is a (name, ColumnType) pair; rows are the segment's document
// ids. docs/kerrix-columnar-file.md describes the file.
//
//   ColumnarWriter writer;
//   writer.record_column_type("tags", ColumnType::Str, /*sort_values_within_row=*/true);
//   writer.record(0, "price", NumericalValue::u64(5));
//   writer.record_str(0, "tags", "b");
//   std::vector<RowId> order = writer.sort_order("price", 1, /*reversed=*/false);
//   writer.serialize(1, std::nullopt, out);
//
// Recording never fails. Caller contracts stop the process: a 0 byte in a column name ("key
// may not contain the 0 byte"), a value of another type than a column's forced type, forcing
// a column's numerical type against its values or twice to different types, and sorting
// values within a row for a type other than Bytes and Str. Rows must not decrease within a
// column. A writer belongs to one thread; nothing in it is shared or locked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kerrix_columnar/column_values/monotonic_mapping.h"
#include "kerrix_columnar/columnar/column_type.h"
#include "kerrix_columnar/columnar/column_writers.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_stacker/arena_hash_map.h"
#include "kerrix_stacker/memory_arena.h"

namespace kerrix_columnar {

// Scratch lists reused by `serialize` from one column to the next.
struct SpareBuffers {
  std::vector<RowId> non_null_rows;
  std::vector<uint32_t> start_offsets;
  std::vector<uint64_t> u64_values;
  std::vector<u128> u128_values;
  std::vector<uint8_t> operation_log;
};

class ColumnarWriter {
 public:
  // Six empty maps of 4 slots with one arena page each, one shared arena page.
  ColumnarWriter() = default;
  ColumnarWriter(const ColumnarWriter&) = delete;
  ColumnarWriter& operator=(const ColumnarWriter&) = delete;
  ColumnarWriter(ColumnarWriter&&) = default;
  ColumnarWriter& operator=(ColumnarWriter&&) = default;

  // Str and Bytes values longer than 65,535 bytes are recorded as their first 65,535 bytes.
  void record_str(RowId row, std::string_view column_name, std::string_view value);
  void record_bytes(RowId row, std::string_view column_name, std::span<const uint8_t> value);
  void record_bool(RowId row, std::string_view column_name, bool value);
  void record_ip_addr(RowId row, std::string_view column_name, const Ipv6Addr& value);
  // The timestamp as recorded; the writer does not interpret its unit.
  void record_datetime(RowId row, std::string_view column_name, int64_t timestamp);
  // I64, U64 and F64 values; one numerical column per name, typed at serialization.
  void record(RowId row, std::string_view column_name, const NumericalValue& value);

  // Declares a column before its values, so that it is written even without one.
  void record_column_type(std::string_view column_name, ColumnType type, bool sort_values_within_row);

  // Bytes held: 1 MiB per arena page (seven arenas) plus 8 bytes per hash slot of the six
  // maps and of every dictionary. 7,340,224 for a fresh writer.
  [[nodiscard]] size_t mem_usage() const;
  // Of those, the bytes written: the arenas' bytes handed out instead of their pages. 192
  // for a fresh writer.
  [[nodiscard]] size_t used_bytes() const;

  // The new-to-old row order of a segment sorted by the I64, U64, F64 or DateTime column
  // `field` (its first value per row; rows without one sort as 0); empty when the field
  // has no such column.
  [[nodiscard]] std::vector<RowId> sort_order(std::string_view field, RowId num_rows, bool reversed) const;

  // Writes the `.fast` bytes. `old_to_new` has one entry per old row giving its new row.
  // The output's IoError ends the write at once and passes through.
  void serialize(RowId num_rows, std::optional<std::span<const RowId>> old_to_new, kerrix_common::ByteWriter& out);

 private:
  kerrix_stacker::ArenaHashMap numerical_map_;
  kerrix_stacker::ArenaHashMap datetime_map_;
  kerrix_stacker::ArenaHashMap bool_map_;
  kerrix_stacker::ArenaHashMap ip_addr_map_;
  kerrix_stacker::ArenaHashMap bytes_map_;
  kerrix_stacker::ArenaHashMap str_map_;
  kerrix_stacker::MemoryArena arena_;
  std::vector<DictionaryBuilder> dictionaries_;
  SpareBuffers buffers_;
};

}  // namespace kerrix_columnar
