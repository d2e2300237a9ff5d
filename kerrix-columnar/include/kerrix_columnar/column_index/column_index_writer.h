// Writes a column index from its writer-side description (docs/kerrix-column-index.md).
//
//   std::vector<uint32_t> rows = {0, 2};
//   SpanIterable<uint32_t> non_null(rows);
//   uint32_t len = write_column_index(WritableOptionalIndex{3, non_null}, out);
//
// Sink errors end the write at once and pass through; what was written stays written.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "kerrix_columnar/iterable.h"
#include "kerrix_common/byte_writer.h"

namespace kerrix_columnar {

struct WritableFullIndex {};

// The non-null rows, strictly increasing, each below num_rows.
struct WritableOptionalIndex {
  uint32_t num_rows = 0;
  const Iterable<uint32_t>& non_null_rows;
};

// num_rows + 1 start offsets, never decreasing, the first 0.
struct WritableMultivaluedIndex {
  const Iterable<uint32_t>& start_offsets;
};

using WritableColumnIndex = std::variant<WritableFullIndex, WritableOptionalIndex, WritableMultivaluedIndex>;

// Returns the number of bytes written. Multivalued offsets are written as u64 column values
// with the bitpacked or the linear codec, whichever is smaller.
uint32_t write_column_index(const WritableColumnIndex& index, kerrix_common::ByteWriter& out);

// One block of an optional index: its in-block offsets, increasing.
void write_optional_block(std::span<const uint16_t> offsets, kerrix_common::ByteWriter& out);

}  // namespace kerrix_columnar
