// The per-column state of the columnar writer: a few words kept by value inside the writer's
// hash map entries, and an operation log (column_operation.h) in the writer's shared arena.
//
//   ColumnWriter column;
//   column.record(0, true, arena);
//   column.record(0, false, arena);              // a second value: Multivalued
//   std::vector<uint8_t> buffer;
//   auto ops = column.operation_iterator<bool>(arena, std::nullopt, buffer);
//
// Every record here is trivially copyable: the writer copies it out of its map, updates it
// and writes it back. Caller contracts (rows never decreasing, a forced numerical type
// respected) are checked where the text says; a broken one stops the process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "kerrix_columnar/columnar/column_operation.h"
#include "kerrix_stacker/arena_hash_map.h"
#include "kerrix_stacker/exp_unrolled_linked_list.h"
#include "kerrix_stacker/memory_arena.h"

namespace kerrix_columnar {

class ColumnWriter {
 public:
  // Appends NewDoc(row) unless the row is the last row (or below it), then Value(value). A
  // row past the next one makes the column Optional, a repeated row Multivalued.
  template <OperationValue T>
  void record(RowId row, const T& value, kerrix_stacker::MemoryArena& arena);

  // The cardinality seen, made at least Optional when rows at the end have no value.
  [[nodiscard]] Cardinality get_cardinality(RowId num_rows) const;

  // The log's entries, read into `buffer` (overwritten) and decoded from there. With an
  // old-to-new row mapping (one entry per old row) the entries come in the new row order:
  // each row's NewDoc first, its values in recorded order.
  template <OperationValue T>
  [[nodiscard]] ColumnOperationReader<T> operation_iterator(const kerrix_stacker::MemoryArena& arena,
                                                            std::optional<std::span<const RowId>> old_to_new,
                                                            std::vector<uint8_t>& buffer) const;

  [[nodiscard]] std::optional<RowId> last_row() const {
    return has_last_row_ ? std::optional<RowId>(last_row_) : std::nullopt;
  }

 private:
  template <OperationValue T>
  void append(const ColumnOperation<T>& op, kerrix_stacker::MemoryArena& arena) {
    std::array<uint8_t, kMaxOperationLen> entry{};
    const size_t len = encode_operation(op, entry);
    values_.append(std::span<const uint8_t>(entry.data(), len), arena);
  }

  RowId last_row_ = 0;
  bool has_last_row_ = false;
  Cardinality cardinality_ = Cardinality::Full;
  kerrix_stacker::ExpUnrolledLinkedList values_;
};

// Which numerical types can still hold every value of a column: decided by the values
// (Dynamic) or forced by a declaration (Static).
struct CompatibleNumericalTypes {
  bool is_static = false;
  NumericalType static_type = NumericalType::I64;
  bool all_values_fit_i64 = true;
  bool all_values_fit_u64 = true;

  [[nodiscard]] static CompatibleNumericalTypes forced(NumericalType type) { return {true, type, false, false}; }

  [[nodiscard]] bool is_type_accepted(NumericalType type) const;
  // The type the column is written with: the static one, else I64, U64, F64 in that order.
  [[nodiscard]] NumericalType numerical_type() const;
  // Narrows a dynamic set by the value. A static type refuses other types, stopping with
  // "Input type forbidden. This column has been forced to type {}, received {}".
  void accept_value(const NumericalValue& value);
};

struct NumericalColumnWriter {
  ColumnWriter column_writer;
  CompatibleNumericalTypes compatible_numerical_types;

  void record_numerical_value(RowId row, const NumericalValue& value, kerrix_stacker::MemoryArena& arena) {
    compatible_numerical_types.accept_value(value);
    column_writer.record(row, value, arena);
  }
};

// Distinct terms of one Bytes or Str column, numbered in first-seen order (unordered ids);
// the terms live in the writer's shared arena.
class DictionaryBuilder {
 public:
  [[nodiscard]] uint32_t get_or_allocate_id(std::span<const uint8_t> term, kerrix_stacker::MemoryArena& arena);
  // (term, unordered id) sorted by term bytes.
  [[nodiscard]] std::vector<std::pair<std::span<const uint8_t>, uint32_t>> sorted_terms(
      const kerrix_stacker::MemoryArena& arena) const;
  [[nodiscard]] size_t mem_usage() const { return map_.mem_usage(); }

 private:
  kerrix_stacker::SharedArenaHashMap map_;
};

struct StrOrBytesColumnWriter {
  uint32_t dictionary_id = 0;
  bool sort_values_within_row = false;
  ColumnWriter column_writer;

  void record_bytes(RowId row, std::span<const uint8_t> bytes, std::vector<DictionaryBuilder>& dictionaries,
                    kerrix_stacker::MemoryArena& arena) {
    const uint32_t id = dictionaries[dictionary_id].get_or_allocate_id(bytes, arena);
    column_writer.record(row, id, arena);
  }
};

static_assert(std::is_trivially_copyable_v<ColumnWriter>);
static_assert(std::is_trivially_copyable_v<NumericalColumnWriter>);
static_assert(std::is_trivially_copyable_v<StrOrBytesColumnWriter>);

template <OperationValue T>
void ColumnWriter::record(RowId row, const T& value, kerrix_stacker::MemoryArena& arena) {
  const RowId expected = has_last_row_ ? last_row_ + 1 : 0;
  if (row >= expected) {
    if (row > expected && cardinality_ != Cardinality::Multivalued) cardinality_ = Cardinality::Optional;
    last_row_ = row;
    has_last_row_ = true;
    append(ColumnOperation<T>::new_doc(row), arena);
  } else {
    cardinality_ = Cardinality::Multivalued;
  }
  append(ColumnOperation<T>::value_of(value), arena);
}

extern template ColumnOperationReader<bool> ColumnWriter::operation_iterator(const kerrix_stacker::MemoryArena&,
                                                                            std::optional<std::span<const RowId>>,
                                                                            std::vector<uint8_t>&) const;
extern template ColumnOperationReader<uint32_t> ColumnWriter::operation_iterator(
    const kerrix_stacker::MemoryArena&, std::optional<std::span<const RowId>>, std::vector<uint8_t>&) const;
extern template ColumnOperationReader<Ipv6Addr> ColumnWriter::operation_iterator(
    const kerrix_stacker::MemoryArena&, std::optional<std::span<const RowId>>, std::vector<uint8_t>&) const;
extern template ColumnOperationReader<NumericalValue> ColumnWriter::operation_iterator(
    const kerrix_stacker::MemoryArena&, std::optional<std::span<const RowId>>, std::vector<uint8_t>&) const;

}  // namespace kerrix_columnar
