// One merged column: its index, its values (or term ordinals and merged dictionary), laid
// out as the columnar writer lays out a new column. Indexes and values are generators that
// re-walk the source columns on every pass the writers make.
#include <algorithm>

#include "kerrix_columnar/column_index/column_index_writer.h"
#include "kerrix_columnar/column_values/u128_column_values.h"
#include "kerrix_columnar/column_values/u64_column_values.h"
#include "kerrix_columnar/columnar/merge.h"
#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/counting_writer.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"
#include "kerrix_sstable/writer.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::ReadOnlyBitSet;

// The single-line codec is not among the candidates. Bitpacked stands first and therefore wins
// when both estimates are equal.
constexpr CodecType kValueCodecs[] = {CodecType::Bitpacked, CodecType::BlockwiseLinear};

uint32_t num_values_of_row(const ColumnIndex& index, RowId row) {
  const RowRange range = index.value_row_ids(row);
  // A reversed range counts as no values; a plain subtraction would wrap to a huge count.
  return range.end > range.start ? range.end - range.start : 0;
}

// The largest cardinality the alive rows of one segment need.
IndexCardinality alive_cardinality(const ColumnIndex& index, RowId num_rows, const ReadOnlyBitSet& alive) {
  const IndexCardinality own = index.cardinality();
  // A full index has one value in each row, so dropping rows cannot change what it needs.
  if (own == IndexCardinality::Full) return IndexCardinality::Full;
  IndexCardinality needed = IndexCardinality::Full;
  for (const RowId row : alive) {
    // Stopping at the first row past the end, instead of skipping it, counts on the bitset
    // yielding its rows in ascending order.
    if (row >= num_rows) break;
    const uint32_t count = num_values_of_row(index, row);
    const IndexCardinality of_row = count == 0   ? IndexCardinality::Optional
                                    : count == 1 ? IndexCardinality::Full
                                                 : IndexCardinality::Multivalued;
    // Uses the enum order Full, Optional, Multivalued. A multivalued segment whose alive rows hold
    // 1, 0 and 1 values comes down to Optional, and one without alive rows stays at Full and does
    // not raise the result.
    needed = std::max(needed, of_row);
    // No row can need more than the segment's own cardinality, so the rest of the rows need not be
    // looked at.
    if (needed == own) break;
  }
  return needed;
}

IndexCardinality merged_cardinality(std::span<const ColumnIndex> indexes, std::span<const RowId> num_rows,
                                    const MergeOrder& order) {
  IndexCardinality result = IndexCardinality::Full;
  if (std::holds_alternative<StackMergeOrder>(order)) {
    // Stacking keeps all rows, so the segments' own cardinalities are enough and no row has to be
    // counted.
    for (const ColumnIndex& index : indexes) result = std::max(result, index.cardinality());
    return result;
  }
  const auto& alive_bitsets = std::get<ShuffledMergeOrder>(order).alive_bitsets;
  const size_t pairs = std::min(indexes.size(), alive_bitsets.size());
  for (size_t s = 0; s < pairs; ++s) {
    // A null bitset stands for a segment in which no row was deleted.
    const IndexCardinality cardinality = alive_bitsets[s] == nullptr
                                             ? indexes[s].cardinality()
                                             : alive_cardinality(indexes[s], num_rows[s], *alive_bitsets[s]);
    if (cardinality == IndexCardinality::Multivalued) return cardinality;
    result = std::max(result, cardinality);
  }
  return result;
}

// Position j of a segment's own start-offset sequence (m + 1 values for m rows).
uint32_t own_start_offset(const ColumnIndex& index, RowId num_rows, uint32_t j) {
  return std::visit(
      [&](const auto& kind) -> uint32_t {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, EmptyIndex>) {
          return 0;
        } else if constexpr (std::is_same_v<Kind, FullIndex>) {
          return j;
        } else if constexpr (std::is_same_v<Kind, OptionalIndex>) {
          // The rank of j is the number of rows before j that have a value. If rows 1 and 3 of 4
          // have one, the offsets are 0, 0, 1, 1, 2; the last belongs to j = 4, which is no row
          // and so is answered by the total.
          return j < num_rows ? kind.rank(j) : kind.num_non_null_rows();
        } else {
          return kind.start_offsets->get_val(j);
        }
      },
      index.kind());
}

// The merged rows that have a value, stacked order.
GeneratorIterable<uint32_t>::Generator stacked_optional_rows(std::span<const ColumnIndex> indexes,
                                                             const StackMergeOrder& order) {
  struct State {
    size_t segment = 0;
    RowId next = 0;  // row (Full) or rank (Optional) within the segment
    std::optional<OptionalIndexSelectCursor> cursor;
  };
  // The closure copies the span but not the indexes behind it, and holds the order by reference,
  // so the caller must keep both alive while the generator runs.
  return [indexes, &order, state = State{}]() mutable -> std::optional<uint32_t> {
    // The cursor belongs to one segment's index, so it has to be dropped together with the rank
    // when the segment changes. An empty index matches no branch below and yields nothing, yet its
    // rows still count in the offset of the following segments.
    for (; state.segment < indexes.size(); ++state.segment, state.next = 0, state.cursor.reset()) {
      const ColumnIndex& index = indexes[state.segment];
      const RowId first = order.offset(state.segment);
      const RowId num_rows = order.cumulated_row_counts[state.segment] - first;
      if (std::holds_alternative<FullIndex>(index.kind())) {
        if (state.next < num_rows) return first + state.next++;
      } else if (const auto* optional = std::get_if<OptionalIndex>(&index.kind())) {
        if (state.next < optional->num_non_null_rows()) {
          if (!state.cursor) state.cursor.emplace(*optional);
          // For a full segment of 3 rows followed by an optional one with a value in its row 1,
          // the generator yields 0, 1, 2 and then 3 + 1 = 4.
          return first + state.cursor->select(state.next++);
        }
      } else if (std::holds_alternative<MultivaluedIndex>(index.kind())) {
        // merged_cardinality reports Multivalued as soon as one stacked segment is, and
        // merge_column_index then uses stacked_start_offsets instead.
        kerrix_common::fatal("No multivalued index is allowed when stacking column index");
      }
    }
    return std::nullopt;
  };
}

// Chains the offset sequences of the segments into one, moving each by the last offset yielded
// before it. Segments with the offsets 0, 2, 3 and 0, 1 give 0, 2, 3, 4, which is one more than
// the 3 merged rows.
GeneratorIterable<uint32_t>::Generator stacked_start_offsets(std::span<const ColumnIndex> indexes,
                                                             const StackMergeOrder& order) {
  struct State {
    size_t segment = 0;
    uint32_t j = 0;
    uint32_t offset = 0;
    uint32_t last = 0;
    bool emitted = false;
  };
  return [indexes, &order, state = State{}]() mutable -> std::optional<uint32_t> {
    // Even with no rows the sequence has one element, the leading 0.
    if (indexes.empty()) {
      if (state.emitted) return std::nullopt;
      state.emitted = true;
      return 0;
    }
    while (state.segment < indexes.size()) {
      const RowId num_rows = order.cumulated_row_counts[state.segment] - order.offset(state.segment);
      if (state.j <= num_rows) {
        state.last = state.offset + own_start_offset(indexes[state.segment], num_rows, state.j++);
        return state.last;
      }
      ++state.segment;
      // Offset 0 of a later segment equals the last offset of the one before, so it is skipped. A
      // later segment without rows then adds nothing, as j is already past its end.
      state.j = 1;
      state.offset = state.last;
    }
    return std::nullopt;
  };
}

// Yields the new ids of the merged rows that have a value. They come out ascending because the
// walk follows the new order and not the segments.
GeneratorIterable<uint32_t>::Generator shuffled_rows(std::span<const ColumnIndex> indexes,
                                                     const ShuffledMergeOrder& order) {
  return [indexes, &order, row = RowId{0}]() mutable -> std::optional<uint32_t> {
    while (row < order.num_rows()) {
      const RowAddress address = order.new_row_id_to_old_row_id[row];
      if (num_values_of_row(indexes[address.segment_ord], address.row_id) > 0) return row++;
      ++row;
    }
    return std::nullopt;
  };
}

// Yields a leading 0 and then the running sum of value counts in the new row order: rows with 2, 0
// and 1 values give 0, 2, 2, 3.
GeneratorIterable<uint32_t>::Generator shuffled_start_offsets(std::span<const ColumnIndex> indexes,
                                                              const ShuffledMergeOrder& order) {
  return [indexes, &order, row = RowId{0}, sum = uint32_t{0}, started = false]() mutable -> std::optional<uint32_t> {
    if (!started) {
      started = true;
      return 0;
    }
    if (row >= order.num_rows()) return std::nullopt;
    const RowAddress address = order.new_row_id_to_old_row_id[row++];
    sum += num_values_of_row(indexes[address.segment_ord], address.row_id);
    return sum;
  };
}

// The merged index and the generator its writable form borrows.
struct MergedColumnIndex {
  // Filled by merge_column_index for any cardinality but Full, which is why writable may
  // dereference it in the other two cases. The object must outlive the writable form made from it.
  std::optional<GeneratorIterable<uint32_t>> source;
  IndexCardinality cardinality = IndexCardinality::Full;
  RowId num_rows = 0;

  [[nodiscard]] WritableColumnIndex writable() const {
    switch (cardinality) {
      case IndexCardinality::Full: return WritableFullIndex{};
      case IndexCardinality::Optional: return WritableOptionalIndex{num_rows, *source};
      case IndexCardinality::Multivalued: return WritableMultivaluedIndex{*source};
    }
    return WritableFullIndex{};
  }
};

MergedColumnIndex merge_column_index(std::span<const ColumnIndex> indexes, std::span<const RowId> num_rows,
                                     const MergeOrder& order) {
  MergedColumnIndex merged;
  merged.cardinality = merged_cardinality(indexes, num_rows, order);
  merged.num_rows = merged_num_rows(order);
  const bool multivalued = merged.cardinality == IndexCardinality::Multivalued;
  if (merged.cardinality == IndexCardinality::Full) return merged;
  if (const auto* stack = std::get_if<StackMergeOrder>(&order)) {
    // Each call of this lambda builds a generator with fresh state, so a writer can walk the rows
    // again from the start. The captured span and pointer still refer to the caller's indexes and
    // order.
    merged.source.emplace([=] { return multivalued ? stacked_start_offsets(indexes, *stack) : stacked_optional_rows(indexes, *stack); });
  } else {
    const auto& shuffled = std::get<ShuffledMergeOrder>(order);
    merged.source.emplace([=, &shuffled] {
      return multivalued ? shuffled_start_offsets(indexes, shuffled) : shuffled_rows(indexes, shuffled);
    });
  }
  return merged;
}

// The values of the present columns in merged row order, each turned by
// map(segment, value).
template <typename T, typename Out, typename Map>
GeneratorIterable<Out> merged_column_values(std::span<const ColumnIndex> indexes,
                                            std::span<const std::shared_ptr<const ColumnValues<T>>> values,
                                            const MergeOrder& order, Map map) {
  // The outer lambda starts a new walk and the inner one carries its progress. The values and
  // indexes are reached through spans, so their owners must stay in place until the writer is
  // done.
  return GeneratorIterable<Out>([=, &order] {
    const auto* stack = std::get_if<StackMergeOrder>(&order);
    const auto* shuffled = std::get_if<ShuffledMergeOrder>(&order);
    // `position` walks the segments (stacked) or the merged rows (shuffled); `pending` holds
    // the value indexes left of the current one.
    return [=, position = size_t{0}, segment = size_t{0}, pending = RowRange{}]() mutable -> std::optional<Out> {
      // Loops rather than recursing, so that long runs of absent segments or rows without values
      // are skipped until a value turns up or the walk ends.
      for (;;) {
        if (pending.start < pending.end) return map(segment, values[segment]->get_val(pending.start++));
        if (stack) {
          if (position >= values.size()) return std::nullopt;
          segment = position++;
          // In stacked order a segment's values already stand in the right sequence, so they are
          // copied straight through without asking the index.
          pending = values[segment] ? RowRange{0, values[segment]->value_count()} : RowRange{};
        } else {
          if (position >= shuffled->num_rows()) return std::nullopt;
          const RowAddress address = shuffled->new_row_id_to_old_row_id[position++];
          segment = address.segment_ord;
          // Here the index gives the value range of the old row. If the next merged row is row 0
          // of segment 1 with the range 4 to 6, values 4 and 5 of that segment come next.
          pending = values[segment] ? indexes[segment].value_row_ids(address.row_id) : RowRange{};
        }
      }
    };
  });
}

// Writes the merged dictionary of the present columns; fills `remap` (one table per
// segment, old term ordinal -> merged ordinal).
void merge_dictionaries(std::span<const DictionaryEncodedColumn* const> columns, const MergeOrder& order,
                        std::vector<std::vector<uint64_t>>& remap, kerrix_common::ByteWriter& out) {
  const auto* shuffled = std::get_if<ShuffledMergeOrder>(&order);
  if (shuffled && shuffled->alive_bitsets.size() != columns.size()) {
    kerrix_common::fatal("one alive bitset per segment expected");
  }
  std::vector<std::pair<uint32_t, kerrix_sstable::Streamer<kerrix_sstable::EmptyValueReader>>> streams;
  // An entry left unset means that all terms of the segment are kept.
  std::vector<std::optional<kerrix_common::BitSet>> used_terms(columns.size());
  remap.assign(columns.size(), {});
  for (uint32_t s = 0; s < columns.size(); ++s) {
    if (columns[s] == nullptr) continue;
    streams.emplace_back(s, columns[s]->dictionary->stream<kerrix_sstable::EmptyValueReader>());
    if (shuffled && shuffled->alive_bitsets[s] != nullptr) {
      used_terms[s] = compute_term_bitset(*columns[s], *shuffled->alive_bitsets[s]);
    }
  }
  TermMerger merger(std::move(streams));
  kerrix_sstable::Writer<kerrix_sstable::EmptyValueWriter> table(out);
  uint64_t next_ord = 0;
  std::string last_key;
  // Equal keys from several segments arrive together and share one new ordinal. Dictionaries a, c
  // and b, c merge into a, b, c, with the remap tables 0, 2 and 1, 2.
  while (merger.advance()) {
    // A term survives if at least one segment holding it still uses it in an alive row.
    const bool kept = std::ranges::any_of(merger.current(), [&](const TermMerger::Held& held) {
      const auto& used = used_terms[held.segment_ord];
      // The bitset reaches only as far as the largest ordinal in use. A higher one is unused, and
      // the comparison keeps it from being looked up.
      return !used || (held.term_ord < used->max_value() && used->contains(static_cast<uint32_t>(held.term_ord)));
    });
    if (!kept) continue;
    // Refuses repeated keys as well as descending ones. The first kept key has no predecessor,
    // which next_ord > 0 accounts for.
    if (next_ord > 0 && merger.key() <= last_key) throw IoError(IoErrorKind::InvalidData, "Dictionary keys out of order");
    last_key = merger.key();
    table.insert(merger.key(), {});
    for (const TermMerger::Held& held : merger.current()) {
      // Streams count their terms from 0, so each table grows one entry at a time.
      std::vector<uint64_t>& table_of_segment = remap[held.segment_ord];
      // Dropped terms leave a gap filled with 0. If a segment loses its term 1 out of 0, 1, 2, its
      // table reads 0, 0, 1. No alive row refers to the gap, so the 0 there is not mistaken for a
      // real ordinal.
      table_of_segment.resize(held.term_ord + 1, 0);
      table_of_segment[held.term_ord] = next_ord;
    }
    ++next_ord;
  }
  std::move(table).finish();
}

template <typename T>
Column<T> empty_column(RowId num_rows) {
  // The null values pointer makes merged_column_values pass over the segment, while the row count
  // in the index keeps its rows in place.
  return Column<T>{ColumnIndex(EmptyIndex{num_rows}), nullptr};
}

}  // namespace

RowId merged_num_rows(const MergeOrder& order) {
  return std::visit([](const auto& form) { return form.num_rows(); }, order);
}

StackMergeOrder StackMergeOrder::stack_row_counts(std::span<const RowId> row_counts) {
  StackMergeOrder order;
  RowId total = 0;
  // Row counts 3 and 2 become 3 and 5: an entry is the end of its segment in the merged rows.
  for (const RowId count : row_counts) order.cumulated_row_counts.push_back(total += count);
  return order;
}

StackMergeOrder StackMergeOrder::stack(std::span<const ColumnarReader* const> readers) {
  std::vector<RowId> row_counts;
  for (const ColumnarReader* reader : readers) row_counts.push_back(reader->num_rows());
  return stack_row_counts(row_counts);
}

// Collects the term ordinals that alive rows refer to, and builds the set afterwards when the
// largest is known. Ordinals 7, 2 and 7 give a capacity of 8 with bits 2 and 7 set; with no values
// the capacity is 0.
kerrix_common::BitSet compute_term_bitset(const DictionaryEncodedColumn& column, const ReadOnlyBitSet& alive) {
  const uint64_t num_terms = column.dictionary->num_terms();
  const Column<uint64_t>& ords = column.term_ord_column;
  const uint32_t num_values = ords.values->value_count();
  std::vector<uint32_t> used;
  for (const RowId row : alive) {
    const RowRange range = ords.index.value_row_ids(row);
    for (uint32_t index = range.start; index < range.end && index < num_values; ++index) {
      const uint64_t ord = ords.values->get_val(index);
      // An ordinal past the dictionary has no term to keep, so it is reported here and does not
      // inflate the bitset.
      if (ord >= num_terms) throw IoError(IoErrorKind::InvalidData, "Term ordinal outside the dictionary");
      used.push_back(static_cast<uint32_t>(ord));
    }
  }
  // Sized by the largest ordinal used, so a damaged term count costs no memory.
  const uint32_t capacity = used.empty() ? 0 : *std::ranges::max_element(used) + 1;
  kerrix_common::BitSet bitset = kerrix_common::BitSet::new_empty(capacity);
  for (const uint32_t ord : used) bitset.insert(ord);
  return bitset;
}

// Writes the index, then the values, then the byte length of the index. Byte and string columns
// put the merged dictionary in front and its length at the very end. A segment without the column
// takes part with an empty index over its rows, so the row numbers of later segments stay right.
void merge_column(ColumnType type, std::span<const RowId> num_rows_per_segment,
                  std::vector<std::optional<DynamicColumn>> columns, const MergeOrder& order,
                  kerrix_common::ByteWriter& out) {
  if (num_rows_per_segment.size() < columns.size()) kerrix_common::fatal("one row count per column expected");
  const size_t n = columns.size();
  std::vector<ColumnIndex> indexes;
  indexes.reserve(n);
  switch (column_type_category(type)) {
    case ColumnTypeCategory::Numerical:
    case ColumnTypeCategory::Bool:
    case ColumnTypeCategory::DateTime: {
      std::vector<std::shared_ptr<const ColumnValues<uint64_t>>> values(n);
      for (size_t s = 0; s < n; ++s) {
        // Numbers, booleans and dates are merged as their u64 codes, so one path serves all three
        // categories and nothing is decoded. A column that has no such codes is treated as absent.
        std::optional<Column<uint64_t>> codes =
            columns[s] ? dynamic_column_to_u64_monotonic(std::move(*columns[s])) : std::nullopt;
        if (!codes) codes = empty_column<uint64_t>(num_rows_per_segment[s]);
        indexes.push_back(codes->index);
        values[s] = codes->values;
      }
      const MergedColumnIndex index = merge_column_index(indexes, num_rows_per_segment, order);
      const uint32_t index_len = write_column_index(index.writable(), out);
      write_u64_codes(merged_column_values<uint64_t, uint64_t>(indexes, values, order, [](size_t, uint64_t v) { return v; }),
                      kValueCodecs, out);
      // The length is known only after the index has been written, and so it follows the values.
      kerrix_common::serialize(index_len, out);
      return;
    }
    case ColumnTypeCategory::IpAddr: {
      std::vector<std::shared_ptr<const ColumnValues<Ipv6Addr>>> values(n);
      for (size_t s = 0; s < n; ++s) {
        Column<Ipv6Addr> column = empty_column<Ipv6Addr>(num_rows_per_segment[s]);
        if (columns[s]) {
          // A column of another kind is left at the empty default and adds no values.
          if (auto* ip = std::get_if<Column<Ipv6Addr>>(&columns[s]->kind)) column = std::move(*ip);
        }
        indexes.push_back(column.index);
        values[s] = column.values;
      }
      const MergedColumnIndex index = merge_column_index(indexes, num_rows_per_segment, order);
      const uint32_t index_len = write_column_index(index.writable(), out);
      write_u128_column_values(
          merged_column_values<Ipv6Addr, u128>(indexes, values, order, [](size_t, const Ipv6Addr& v) { return ipv6_to_u128(v); }),
          out);
      kerrix_common::serialize(index_len, out);
      return;
    }
    case ColumnTypeCategory::Bytes:
    case ColumnTypeCategory::Str: {
      // These pointers refer into columns, which this function owns, so its elements must not be
      // moved or resized before the dictionaries are merged.
      std::vector<const DictionaryEncodedColumn*> dictionary_columns(n, nullptr);
      std::vector<std::shared_ptr<const ColumnValues<uint64_t>>> ords(n);
      for (size_t s = 0; s < n; ++s) {
        const DictionaryEncodedColumn* column = nullptr;
        if (columns[s]) {
          if (const auto* bytes = std::get_if<BytesColumn>(&columns[s]->kind)) column = &bytes->column;
          if (const auto* str = std::get_if<StrColumn>(&columns[s]->kind)) column = &str->column;
        }
        dictionary_columns[s] = column;
        indexes.push_back(column ? column->term_ord_column.index : ColumnIndex(EmptyIndex{num_rows_per_segment[s]}));
        if (column) ords[s] = column->term_ord_column.values;
      }
      const MergedColumnIndex index = merge_column_index(indexes, num_rows_per_segment, order);
      std::vector<std::vector<uint64_t>> remap;
      kerrix_common::CountingWriter<kerrix_common::ByteWriter*> dictionary_out(&out);
      // Has to run before the values are written: besides writing the dictionary it fills remap,
      // which remap_ord reads during both walks of write_u64_codes.
      merge_dictionaries(dictionary_columns, order, remap, dictionary_out);
      const uint64_t dictionary_len = dictionary_out.written_bytes();
      const uint32_t index_len = write_column_index(index.writable(), out);
      const auto remap_ord = [&remap](size_t segment, uint64_t ord) {
        // A table ends at the last term kept from its segment, so this check also catches ordinals
        // beyond it.
        if (ord >= remap[segment].size()) throw IoError(IoErrorKind::InvalidData, "Term ordinal outside the dictionary");
        return remap[segment][ord];
      };
      write_u64_codes(merged_column_values<uint64_t, uint64_t>(indexes, ords, order, remap_ord), kValueCodecs, out);
      kerrix_common::serialize(index_len, out);
      kerrix_common::serialize(static_cast<uint32_t>(dictionary_len), out);
      return;
    }
  }
}

}  // namespace kerrix_columnar
