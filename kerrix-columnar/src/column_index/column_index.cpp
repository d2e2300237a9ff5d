/*
 * Answers, for four layouts of a column, which value positions a row owns and, in reverse, which
 * rows own given value positions. Each method visits the variant: an empty index owns nothing, a
 * full one pairs row and value one to one, an optional one goes through ranks, and a multivalued
 * one through start offsets. open_column_index builds the variant from bytes whose first byte is
 * the cardinality code.
 */
#include "kerrix_columnar/column_index/column_index.h"

#include "kerrix_columnar/column_values/u64_column_values.h"
#include "kerrix_common/io_error.h"

namespace kerrix_columnar {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Replaces ascending value positions with the rows that hold them, each row once. The row only
// moves forward, so first_row must not lie after the row of the first rank. With start offsets 0,
// 2, 2, 5 and ranks 1, 2, 4 from row 0, the rows are 0, 2, 2 and the result is 0, 2.
void select_multivalued(const MultivaluedIndex& index, uint32_t first_row, std::vector<uint32_t>& ranks) {
  if (ranks.empty()) return;
  const ColumnValues<uint32_t>& start = *index.start_offsets;
  // Bounded by the offsets, so damaged offsets cannot walk past the last row.
  const uint32_t last_row = index.num_rows() == 0 ? 0 : index.num_rows() - 1;
  uint32_t row = first_row;
  size_t kept = 0;
  for (size_t i = 0; i < ranks.size(); ++i) {
    // kept is never larger than i, so the write below cannot overwrite a rank that is still to be
    // read.
    const uint32_t value_index = ranks[i];
    while (row < last_row && start.get_val(row + 1) <= value_index) ++row;
    ranks[kept] = row;
    if (kept == 0 || ranks[kept - 1] != row) ++kept;
  }
  ranks.resize(kept);
}

}  // namespace

IndexCardinality ColumnIndex::cardinality() const {
  return std::visit(Overloaded{
                        [](const EmptyIndex& empty) {
                          // With no rows at all, no row lacks a value, so the column still counts
                          // as Full.
                          return empty.num_rows == 0 ? IndexCardinality::Full : IndexCardinality::Optional;
                        },
                        [](const FullIndex&) { return IndexCardinality::Full; },
                        [](const OptionalIndex&) { return IndexCardinality::Optional; },
                        [](const MultivaluedIndex&) { return IndexCardinality::Multivalued; },
                    },
                    kind_);
}

RowRange ColumnIndex::value_row_ids(uint32_t row) const {
  return std::visit(Overloaded{
                        [](const EmptyIndex&) { return RowRange{0, 0}; },
                        [row](const FullIndex&) { return RowRange{row, row + 1}; },
                        [row](const OptionalIndex& optional) {
                          const std::optional<uint32_t> rank = optional.rank_if_exists(row);
                          return rank ? RowRange{*rank, *rank + 1} : RowRange{0, 0};
                        },
                        [row](const MultivaluedIndex& multivalued) {
                          // The next row's start is this row's end, so the offsets hold one entry
                          // more than there are rows.
                          return RowRange{multivalued.start_offsets->get_val(row),
                                          multivalued.start_offsets->get_val(row + 1)};
                        },
                    },
                    kind_);
}

void ColumnIndex::select_batch_in_place(uint32_t first_row, std::vector<uint32_t>& ranks) const {
  std::visit(Overloaded{
                 [&](const EmptyIndex&) { ranks.clear(); },
                 [](const FullIndex&) {},
                 [&](const OptionalIndex& optional) {
                   // One cursor serves the whole batch and does not step back, so ranks must be in
                   // ascending order.
                   OptionalIndexSelectCursor cursor(optional);
                   for (uint32_t& rank : ranks) rank = cursor.select(rank);
                 },
                 [&](const MultivaluedIndex& multivalued) { select_multivalued(multivalued, first_row, ranks); },
             },
             kind_);
}

ColumnIndex open_column_index(kerrix_common::OwnedBytes bytes) {
  if (bytes.is_empty()) {
    throw IoError(IoErrorKind::UnexpectedEof, "Failed to deserialize column index. Empty buffer.");
  }
  const uint8_t code = bytes[0];
  // The layouts expect their own first byte at the front, without the code.
  bytes.drop_front(1);
  switch (code) {
    case static_cast<uint8_t>(IndexCardinality::Full): return ColumnIndex(FullIndex{});
    case static_cast<uint8_t>(IndexCardinality::Optional): return ColumnIndex(OptionalIndex::open(std::move(bytes)));
    case static_cast<uint8_t>(IndexCardinality::Multivalued):
      return ColumnIndex(MultivaluedIndex{open_u64_column_values<uint32_t>(std::move(bytes))});
    default: throw IoError(IoErrorKind::InvalidData, "Invalid data");
  }
}

}  // namespace kerrix_columnar
