/*
 * Answers range queries on fast fields by scanning column values. Each weight's scorer opens the
 * segment's column, turns the two bounds into one inclusive interval and hands it to a RangeDocSet
 * with a constant score. The doc set reads rows in windows: fetch_horizon fills doc_buffer_ with
 * the next matches, and advance and seek walk that buffer and ask for more once it is used up. An
 * exhausted buffer right after a fetch means that no rows are left.
 */
#include "kerrix/query/range_query/fast_field_range.h"

#include <algorithm>
#include <limits>
#include <span>
#include <variant>

#include "kerrix/index/segment_reader.h"
#include "kerrix/query/all_query.h"
#include "kerrix/query/bitset_doc_set.h"
#include "kerrix_columnar/column_values/monotonic_mapping.h"

namespace kerrix {

using kerrix_columnar::Column;
using kerrix_columnar::Ipv6Addr;

template <typename T>
RangeDocSet<T>::RangeDocSet(Column<T> column, T start, T end, WindowObserver observer)
    : start_(start), end_(end), column_(std::move(column)), observer_(std::move(observer)) {
  doc_buffer_.reserve(32);
  fetch_horizon();
}

template <typename T>
uint32_t RangeDocSet<T>::num_rows() const {
  return std::visit(
      [&](const auto& index) -> uint32_t {
        using Index = std::decay_t<decltype(index)>;
        if constexpr (std::is_same_v<Index, kerrix_columnar::EmptyIndex>) {
          return index.num_rows;
        } else if constexpr (std::is_same_v<Index, kerrix_columnar::FullIndex>) {
          return column_.values->value_count();
        } else {
          return index.num_rows();
        }
      },
      column_.index.kind());
}

// Loads windows until one holds a match or the rows run out, so callers do not meet an empty
// buffer while rows remain. On return next_row_ is where the next window starts.
template <typename T>
void RangeDocSet<T>::fetch_horizon() {
  const uint32_t n = num_rows();
  for (;;) {
    const uint32_t f = next_row_ + window_rows_;
    const uint32_t e = std::min(f, n);
    if (observer_) observer_(next_row_, window_rows_);
    const std::optional<DocId> previous_last =
        doc_buffer_.empty() ? std::nullopt : std::optional<DocId>(doc_buffer_.back());
    doc_buffer_.clear();
    buffer_pos_ = 0;

    const std::optional<kerrix_columnar::RowRange> values = std::visit(
        [&](const auto& index) -> std::optional<kerrix_columnar::RowRange> {
          using Index = std::decay_t<decltype(index)>;
          if constexpr (std::is_same_v<Index, kerrix_columnar::EmptyIndex>) {
            return std::nullopt;
          } else if constexpr (std::is_same_v<Index, kerrix_columnar::FullIndex>) {
            return kerrix_columnar::RowRange{next_row_, e};
          } else if constexpr (std::is_same_v<Index, kerrix_columnar::OptionalIndex>) {
            // Only rows with a value take a position in the value column, so rank turns row limits
            // into positions. With values in rows 1, 4 and 6, the rows from 0 up to 5 become the
            // positions from 0 up to 2, ends excluded.
            return kerrix_columnar::RowRange{index.rank(next_row_), index.rank(e)};
          } else {
            // Row e is included, so that a document whose values straddle the window's end
            // is complete; the next window drops its repeat.
            if (n == 0) return std::nullopt;
            // With 300 rows and a window from 0 to 128, m is 129 and the offsets cover rows 0 to
            // 128. In the last window e is 300, and m stays at 300, the end offset of the last
            // row.
            const uint32_t m = std::min(e, n - 1) + 1;
            const uint32_t s = std::min(next_row_, m);
            return kerrix_columnar::RowRange{index.start_offsets->get_val(s), index.start_offsets->get_val(m)};
          }
        },
        column_.index.kind());
    if (values) {
      // The buffer first receives the positions of matching values; the next call rewrites them in
      // place as document ids.
      column_.values->row_ids_in_value_range(start_, end_, *values, doc_buffer_);
      column_.index.select_batch_in_place(next_row_, doc_buffer_);
    }
    // If the last window ended on document 128, this one begins at row 128 and may find it again;
    // buffer_pos_ then moves past the repeat.
    if (previous_last) {
      while (buffer_pos_ < doc_buffer_.size() && doc_buffer_[buffer_pos_] == *previous_last) ++buffer_pos_;
    }
    next_row_ = e;
    if (f >= n) return;
    // Windows double up to the cap, so a long stretch without matches is crossed in few fetches.
    window_rows_ = std::min(window_rows_ * 2, kMaxWindowRows);
    if (buffer_pos_ < doc_buffer_.size()) return;
  }
}

// Calls after the end keep returning TERMINATED, because buffer_pos_ stops at the buffer's size
// and next_row_ has reached the row count.
template <typename T>
DocId RangeDocSet<T>::advance() {
  if (buffer_pos_ < doc_buffer_.size()) ++buffer_pos_;
  if (buffer_pos_ < doc_buffer_.size()) return doc_buffer_[buffer_pos_];
  if (next_row_ >= num_rows()) return TERMINATED;
  fetch_horizon();
  return doc();
}

template <typename T>
DocId RangeDocSet<T>::seek(DocId target) {
  // The first seek, and any jump of at least kFirstWindowRows, goes back to the first window size,
  // since sparse access would waste most of a wide window. Closer targets keep the grown size.
  if (!last_seek_target_ || target - *last_seek_target_ >= kFirstWindowRows) window_rows_ = kFirstWindowRows;
  // Unfetched rows before the target are never read; documents already in the buffer are stepped
  // over by the loop below.
  if (target > next_row_) next_row_ = target;
  DocId current = doc();
  while (current < target) {
    ++buffer_pos_;
    if (buffer_pos_ >= doc_buffer_.size()) {
      if (next_row_ >= num_rows()) {
        current = TERMINATED;
        break;
      }
      fetch_horizon();
    }
    current = doc();
  }
  last_seek_target_ = target;
  return current;
}

template class RangeDocSet<uint64_t>;
template class RangeDocSet<Ipv6Addr>;

namespace {

// Runs the weight's own scorer with a boost of 1 and throws when the document is not among its
// matches.
Explanation explain_const(const Weight& weight, const SegmentReader& reader, DocId doc) {
  const std::unique_ptr<Scorer> scorer = weight.scorer(reader, 1.0f);
  if (scorer->seek(doc) != doc) throw does_not_match(doc);
  return Explanation("Const", scorer->score());
}

}  // namespace

std::unique_ptr<Scorer> FastFieldRangeWeight::scorer(const SegmentReader& reader, Score boost) const {
  std::optional<std::span<const kerrix_columnar::ColumnType>> allowed;
  if (column_type_restriction_) allowed = std::span(&*column_type_restriction_, 1);
  auto found = reader.fast_fields().u64_lenient_for_type(allowed, field_);
  if (!found) return std::make_unique<EmptyScorer>();
  Column<uint64_t> column = std::move(found->first);
  const uint64_t column_min = column.values->min_value();
  const uint64_t column_max = column.values->max_value();

  uint64_t start = column_min;
  switch (lower_bound_.kind) {
    case Bound<uint64_t>::Kind::Included: start = std::max(lower_bound_.value, column_min); break;
    case Bound<uint64_t>::Kind::Excluded:
      // No value lies above the largest one, and adding 1 would wrap to 0 and match from the
      // bottom. The check for 0 in the upper bound guards the opposite wrap.
      if (lower_bound_.value == std::numeric_limits<uint64_t>::max()) return std::make_unique<EmptyScorer>();
      start = std::max(lower_bound_.value + 1, column_min);
      break;
    case Bound<uint64_t>::Kind::Unbounded: break;
  }
  uint64_t end = column_max;
  switch (upper_bound_.kind) {
    case Bound<uint64_t>::Kind::Included: end = upper_bound_.value; break;
    case Bound<uint64_t>::Kind::Excluded:
      if (upper_bound_.value == 0) return std::make_unique<EmptyScorer>();
      end = upper_bound_.value - 1;
      break;
    case Bound<uint64_t>::Kind::Unbounded: break;
  }
  // Reached when the bounds cross or lie above the column: a lower bound of 50, no upper bound and
  // a column maximum of 40 give 50 > 40.
  if (start > end) return std::make_unique<EmptyScorer>();
  return std::make_unique<ConstScorer<RangeDocSet<uint64_t>>>(RangeDocSet<uint64_t>(std::move(column), start, end),
                                                              boost);
}

Explanation FastFieldRangeWeight::explain(const SegmentReader& reader, DocId doc) const {
  return explain_const(*this, reader, doc);
}

std::unique_ptr<Scorer> IPFastFieldRangeWeight::scorer(const SegmentReader& reader, Score boost) const {
  using kerrix_columnar::u128;
  const std::optional<kerrix_columnar::DynamicColumnHandle> handle =
      reader.fast_fields().dynamic_column_handle(field_, kerrix_columnar::ColumnType::IpAddr);
  if (!handle) return std::make_unique<EmptyScorer>();
  kerrix_columnar::DynamicColumn opened = convert_errors([&] { return handle->open(); });
  auto* column = std::get_if<Column<Ipv6Addr>>(&opened.kind);
  if (column == nullptr) return std::make_unique<EmptyScorer>();

  constexpr u128 kAllOnes = ~u128{0};
  u128 start = kerrix_columnar::ipv6_to_u128(column->values->min_value());
  switch (lower_bound_.kind) {
    case Bound<Ipv6Addr>::Kind::Included: start = kerrix_columnar::ipv6_to_u128(lower_bound_.value); break;
    case Bound<Ipv6Addr>::Kind::Excluded:
      start = kerrix_columnar::ipv6_to_u128(lower_bound_.value);
      // Addresses are stepped as 128-bit integers; the all-ones address has no successor, and the
      // increment would wrap to 0.
      if (start == kAllOnes) return std::make_unique<EmptyScorer>();
      ++start;
      break;
    case Bound<Ipv6Addr>::Kind::Unbounded: break;
  }
  u128 end = kerrix_columnar::ipv6_to_u128(column->values->max_value());
  switch (upper_bound_.kind) {
    case Bound<Ipv6Addr>::Kind::Included: end = kerrix_columnar::ipv6_to_u128(upper_bound_.value); break;
    case Bound<Ipv6Addr>::Kind::Excluded:
      end = kerrix_columnar::ipv6_to_u128(upper_bound_.value);
      if (end == 0) return std::make_unique<EmptyScorer>();
      --end;
      break;
    case Bound<Ipv6Addr>::Kind::Unbounded: break;
  }
  return std::make_unique<ConstScorer<RangeDocSet<Ipv6Addr>>>(
      RangeDocSet<Ipv6Addr>(std::move(*column), kerrix_columnar::ipv6_from_u128(start),
                            kerrix_columnar::ipv6_from_u128(end)),
      boost);
}

Explanation IPFastFieldRangeWeight::explain(const SegmentReader& reader, DocId doc) const {
  return explain_const(*this, reader, doc);
}

}  // namespace kerrix
