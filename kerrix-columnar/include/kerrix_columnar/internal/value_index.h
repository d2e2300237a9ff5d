// Replays a column's operation log into its column index description and its value list,
// and writes that index. Internal to the columnar writer; tests use it directly.
#pragma once

#include <vector>

#include "kerrix_columnar/column_index/column_index_writer.h"
#include "kerrix_columnar/columnar/column_operation.h"
#include "kerrix_columnar/columnar/columnar_writer.h"

namespace kerrix_columnar_internal {

using namespace kerrix_columnar;

// Fills buffers.non_null_rows (Optional) or buffers.start_offsets (Multivalued, num_rows + 1
// entries) and appends code(value) of every Value to `values`, all cleared first.
template <OperationValue T, typename Out, typename Code>
void replay_operations(ColumnOperationReader<T>& ops, Cardinality cardinality, RowId num_rows,
                       SpareBuffers& buffers, std::vector<Out>& values, Code&& code) {
  buffers.non_null_rows.clear();
  buffers.start_offsets.assign(1, 0);
  values.clear();
  const auto extend_offsets = [&](size_t entries) {
    while (buffers.start_offsets.size() < entries) buffers.start_offsets.push_back(static_cast<uint32_t>(values.size()));
  };
  while (auto op = ops.next()) {
    if (!op->is_new_doc) {
      values.push_back(code(op->value));
    } else if (cardinality == Cardinality::Optional) {
      buffers.non_null_rows.push_back(op->row);
    } else if (cardinality == Cardinality::Multivalued) {
      extend_offsets(size_t{op->row} + 1);
    }
  }
  extend_offsets(size_t{num_rows} + 1);
}

// Writes the index of the replayed column; returns its byte count.
inline uint32_t write_replayed_index(Cardinality cardinality, RowId num_rows, const SpareBuffers& buffers,
                                     kerrix_common::ByteWriter& out) {
  switch (cardinality) {
    case Cardinality::Full: return write_column_index(WritableFullIndex{}, out);
    case Cardinality::Optional: {
      const SpanIterable<uint32_t> rows(buffers.non_null_rows);
      return write_column_index(WritableOptionalIndex{num_rows, rows}, out);
    }
    case Cardinality::Multivalued: break;
  }
  const SpanIterable<uint32_t> offsets(buffers.start_offsets);
  return write_column_index(WritableMultivaluedIndex{offsets}, out);
}

}  // namespace kerrix_columnar_internal
