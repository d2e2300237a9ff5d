// libFuzzer target: the first byte picks a column opener (column index, u64 values as u64 or
// i64, 128-bit values, compact codes), the rest is its input. Opening may throw IoError;
// whatever opens is read in full.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kerrix_columnar/column_index/column_index.h"
#include "kerrix_columnar/column_values/u128_column_values.h"
#include "kerrix_columnar/column_values/u64_column_values.h"
#include "kerrix_common/io_error.h"

namespace {

using namespace kerrix_columnar;

template <typename T>
void read_all(const ColumnValues<T>& column) {
  const uint32_t n = std::min<uint32_t>(column.value_count(), 1 << 16);
  for (uint32_t i = 0; i <= n; ++i) (void)column.get_val(i);
  std::vector<uint32_t> hits;
  column.row_ids_in_value_range(column.min_value(), column.max_value(), {0, n + 1}, hits);
}

void read_index(const ColumnIndex& index) {
  if (const auto* optional = std::get_if<OptionalIndex>(&index.kind())) {
    OptionalIndexRowIterator rows(*optional);
    for (int i = 0; i < (1 << 16) && rows.next(); ++i) {
    }
    for (uint32_t row = 0; row < std::min<uint32_t>(optional->num_rows(), 1 << 16); ++row) (void)index.value_row_ids(row);
  } else if (const auto* multivalued = std::get_if<MultivaluedIndex>(&index.kind())) {
    for (uint32_t row = 0; row < std::min<uint32_t>(multivalued->num_rows(), 1 << 16); ++row) {
      (void)index.value_row_ids(row);
    }
    // The select walks the start offsets forward: keep it to small indexes.
    if (multivalued->num_rows() <= (1 << 16)) {
      std::vector<uint32_t> ranks = {0, 3, 7, 100};
      index.select_batch_in_place(0, ranks);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const kerrix_common::OwnedBytes bytes(std::vector<uint8_t>(data + 1, data + size));
  try {
    switch (data[0] % 5) {
      case 0: read_index(open_column_index(bytes)); break;
      case 1: read_all(*open_u64_column_values<uint64_t>(bytes)); break;
      case 2: read_all(*open_u64_column_values<int64_t>(bytes)); break;
      case 3: read_all(*open_u128_column_values(bytes)); break;
      default: read_all(*open_u128_as_compact_u64(bytes)); break;
    }
  } catch (const kerrix_common::IoError&) {
  }
  return 0;
}
