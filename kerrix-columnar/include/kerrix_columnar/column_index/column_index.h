// Which rows of a column have values and which value indexes belong to each row.
// docs/kerrix-column-index.md describes the bytes.
//
//   ColumnIndex index = open_column_index(bytes);
//   RowRange values_of_row = index.value_row_ids(row);   // value indexes [start, end)
//   index.select_batch_in_place(first_row, matches);    // value indexes -> rows
//
// An opened index is immutable and shared between threads; its bytes and block table are
// reference-counted. Damaged bytes give IoError, never a read outside them.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "kerrix_columnar/column_index/optional_index.h"
#include "kerrix_columnar/column_values/column_values.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix_columnar {

// Stored as one byte. Ordered: combining indexes takes the largest.
enum class IndexCardinality : uint8_t {
  Full = 0,         // every row has exactly one value; value index = row id
  Optional = 1,     // zero or one value per row
  Multivalued = 2,  // any number of values per row
};

// A column the segment does not have: no row has a value.
struct EmptyIndex {
  uint32_t num_rows = 0;
};

struct FullIndex {};

// start[r] is the value index of row r's first value, start[num_rows] the number of
// values; row r owns start[r] to start[r + 1] - 1.
struct MultivaluedIndex {
  std::shared_ptr<const ColumnValues<uint32_t>> start_offsets;

  [[nodiscard]] uint32_t num_rows() const {
    const uint32_t count = start_offsets->value_count();
    return count == 0 ? 0 : count - 1;
  }
};

class ColumnIndex {
 public:
  using Kind = std::variant<EmptyIndex, FullIndex, OptionalIndex, MultivaluedIndex>;

  explicit ColumnIndex(Kind kind) : kind_(std::move(kind)) {}

  [[nodiscard]] const Kind& kind() const { return kind_; }
  // `Empty` reports Full without rows and Optional otherwise.
  [[nodiscard]] IndexCardinality cardinality() const;

  // The value indexes of `row`, a row below the segment's row count.
  [[nodiscard]] RowRange value_row_ids(uint32_t row) const;

  // Replaces the ascending value indexes of `ranks` by the distinct rows that own them,
  // ascending. `first_row` is a row at or before the owner of ranks[0] (multivalued).
  void select_batch_in_place(uint32_t first_row, std::vector<uint32_t>& ranks) const;

 private:
  Kind kind_;
};

// Opens exactly the bytes of a column index. No bytes: IoError UnexpectedEof "Failed to
// deserialize column index. Empty buffer."; a cardinality byte above 2: InvalidData
// "Invalid data"; a multivalued index without a known codec byte: InvalidData "Failed to
// read codec type". The body's own errors pass through.
[[nodiscard]] ColumnIndex open_column_index(kerrix_common::OwnedBytes bytes);

}  // namespace kerrix_columnar
