// libFuzzer target: the input is a `.fast` file. Opening may throw IoError; every column that
// opens is read, typed and as u64 codes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kerrix_columnar/columnar/columnar_reader.h"
#include "kerrix_common/io_error.h"

namespace {

using namespace kerrix_columnar;

template <typename T>
void read_column(const Column<T>& column, RowId num_rows) {
  // Capping the rows at 4,096, and the values per row at 16 below, bounds the work even when a
  // small input declares enormous counts.
  const RowId rows = std::min<RowId>(num_rows, 1 << 12);
  for (RowId row = 0; row < rows; ++row) {
    const RowRange range = column.index.value_row_ids(row);
    for (uint32_t i = range.start; i < range.end && i < range.start + 16; ++i) (void)column.values->get_val(i);
  }
}

void read_dynamic(const DynamicColumn& column, RowId num_rows) {
  std::visit(
      [&](const auto& typed) {
        // Kinds with a `column` member hold a `term_ord_column` and a dictionary, so both are
        // read, the dictionary for at most 4,096 steps; other kinds are read directly as columns.
        if constexpr (requires { typed.column; }) {
          read_column(typed.column.term_ord_column, num_rows);
          auto stream = typed.column.dictionary->stream();
          for (int i = 0; i < (1 << 12) && stream.advance(); ++i) {
          }
        } else {
          read_column(typed, num_rows);
        }
      },
      column.kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const ColumnarReader reader =
        ColumnarReader::open_inner(kerrix_common::FileSlice::from_bytes(std::vector<uint8_t>(data, data + size)));
    for (const auto& [name, handle] : reader.named_column_handles()) {
      // Catching here confines an IoError to one column, so the loop still reaches the others. If
      // the typed read throws, the u64 read of that column is skipped.
      try {
        read_dynamic(handle.open(), reader.num_rows());
        read_column(*handle.open_u64_lenient(), reader.num_rows());
      } catch (const kerrix_common::IoError&) {
      }
    }
  } catch (const kerrix_common::IoError&) {
  }
  return 0;
}
