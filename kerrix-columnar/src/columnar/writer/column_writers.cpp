/*
 * Keeps what columns need while rows are written and prepares it for serialization. A column's
 * operations are stored as encoded bytes in an arena and can be replayed as recorded or under a
 * new row order. Numerical columns track which types can still hold all values seen so far.
 * Dictionary columns give each distinct term an id by first appearance and can later list the
 * terms in byte order.
 */
#include "kerrix_columnar/columnar/column_writers.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix_common/fatal.h"

namespace kerrix_columnar {

Cardinality ColumnWriter::get_cardinality(RowId num_rows) const {
  // Rows after the last recorded one have no value: with last row 4 and 10 rows, next is 5 and a
  // column that is not multivalued becomes Optional. Widening to 64 bits keeps the largest RowId
  // from wrapping to 0.
  const uint64_t next = has_last_row_ ? uint64_t{last_row_} + 1 : 0;
  if (next < num_rows && cardinality_ != Cardinality::Multivalued) return Cardinality::Optional;
  return cardinality_;
}

// The returned reader views buffer, so buffer must stay alive and unchanged while operations are
// read. With a mapping, the operations are decoded, sorted by new row and encoded again into the
// same buffer.
template <OperationValue T>
ColumnOperationReader<T> ColumnWriter::operation_iterator(const kerrix_stacker::MemoryArena& arena,
                                                          std::optional<std::span<const RowId>> old_to_new,
                                                          std::vector<uint8_t>& buffer) const {
  buffer.clear();
  values_.read_to_end(arena, buffer);
  if (!old_to_new) return ColumnOperationReader<T>(buffer);

  struct Keyed {
    RowId new_row;
    ColumnOperation<T> op;
  };
  std::vector<Keyed> entries;
  ColumnOperationReader<T> reader(buffer);
  RowId current = 0;
  while (auto op = reader.next()) {
    if (op->is_new_doc) {
      // The mapping is indexed by old row and must cover each row that was recorded.
      if (op->row >= old_to_new->size()) kerrix_common::fatal("the row mapping misses a recorded row");
      current = (*old_to_new)[op->row];
      op->row = current;
    }
    entries.push_back({current, *op});
  }
  // A row marker and its values share one key, so only a stable sort keeps the marker in front and
  // the values in order. If old rows 0 and 1 map to 2 and 0, the sequence row 0, a, row 1, b
  // becomes row 0, b, row 2, a.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Keyed& a, const Keyed& b) { return a.new_row < b.new_row; });
  // The entries hold decoded copies, so the bytes that the first reader went through can be
  // overwritten.
  buffer.clear();
  for (const Keyed& entry : entries) append_operation(entry.op, buffer);
  return ColumnOperationReader<T>(buffer);
}

template ColumnOperationReader<bool> ColumnWriter::operation_iterator(const kerrix_stacker::MemoryArena&,
                                                                     std::optional<std::span<const RowId>>,
                                                                     std::vector<uint8_t>&) const;
template ColumnOperationReader<uint32_t> ColumnWriter::operation_iterator(const kerrix_stacker::MemoryArena&,
                                                                         std::optional<std::span<const RowId>>,
                                                                         std::vector<uint8_t>&) const;
template ColumnOperationReader<Ipv6Addr> ColumnWriter::operation_iterator(const kerrix_stacker::MemoryArena&,
                                                                         std::optional<std::span<const RowId>>,
                                                                         std::vector<uint8_t>&) const;
template ColumnOperationReader<NumericalValue> ColumnWriter::operation_iterator(
    const kerrix_stacker::MemoryArena&, std::optional<std::span<const RowId>>, std::vector<uint8_t>&) const;

// A forced type accepts only itself. Otherwise the integer types depend on the values seen so far,
// and F64 is accepted in each case.
bool CompatibleNumericalTypes::is_type_accepted(NumericalType type) const {
  if (is_static) return type == static_type;
  switch (type) {
    case NumericalType::I64: return all_values_fit_i64;
    case NumericalType::U64: return all_values_fit_u64;
    case NumericalType::F64: break;
  }
  return true;
}

NumericalType CompatibleNumericalTypes::numerical_type() const {
  if (is_static) return static_type;
  if (all_values_fit_i64) return NumericalType::I64;
  if (all_values_fit_u64) return NumericalType::U64;
  return NumericalType::F64;
}

// Without a forced type, values only clear flags, so their order does not matter. Starting with
// both flags set, a signed 5 clears none, an unsigned 2^63 leaves U64, and a signed -1 after that
// leaves F64.
void CompatibleNumericalTypes::accept_value(const NumericalValue& value) {
  if (is_static) {
    if (value.type() != static_type) {
      kerrix_common::fatal(fmt::format("Input type forbidden. This column has been forced to type {}, received {}",
                                       numerical_type_name(static_type), value.debug_string()));
    }
    return;
  }
  switch (value.type()) {
    case NumericalType::I64:
      if (std::get<int64_t>(value.value) < 0) all_values_fit_u64 = false;
      break;
    case NumericalType::U64:
      // The bound is exclusive, so INT64_MAX itself, given as unsigned, already rules out I64.
      if (std::get<uint64_t>(value.value) >= uint64_t{INT64_MAX}) all_values_fit_i64 = false;
      break;
    case NumericalType::F64:
      all_values_fit_i64 = false;
      all_values_fit_u64 = false;
      break;
  }
}

// Ids are dense and follow first appearance: the terms b, a, b get 0, 1, 0. The closure's result
// becomes the map's stored value, so a known term must return its old id unchanged.
uint32_t DictionaryBuilder::get_or_allocate_id(std::span<const uint8_t> term, kerrix_stacker::MemoryArena& arena) {
  const auto next_id = static_cast<uint32_t>(map_.len());
  uint32_t id = 0;
  map_.mutate_or_create<uint32_t>(term, arena, [&](std::optional<uint32_t> old) {
    id = old.value_or(next_id);
    return id;
  });
  return id;
}

// Each term comes with the id it got on insertion, so a caller can relate ids to sorted positions:
// after b and a were added, the result is a with 1, then b with 0. The arena must be the one the
// terms were added with, since the map's addresses point into it.
std::vector<std::pair<std::span<const uint8_t>, uint32_t>> DictionaryBuilder::sorted_terms(
    const kerrix_stacker::MemoryArena& arena) const {
  std::vector<std::pair<std::span<const uint8_t>, uint32_t>> terms;
  terms.reserve(map_.len());
  map_.for_each(arena, [&](std::span<const uint8_t> key, kerrix_stacker::Addr value) {
    terms.emplace_back(key, arena.read<uint32_t>(value));
  });
  // Bytes compare as unsigned, and a term sorts before a longer one that begins with it.
  std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
  });
  return terms;
}

}  // namespace kerrix_columnar
