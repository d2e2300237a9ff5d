// Range matching over a fast field's column: `FastFieldRangeWeight` for columns read as
// order-preserving u64 codes (U64, I64, F64, Bool, Date), `IPFastFieldRangeWeight` for IPv6
// addresses, and `RangeDocSet`, which scans a column in windows of rows and hands out the
// documents whose value lies in an inclusive range.
//
//   FastFieldRangeWeight weight("price", Bound<uint64_t>::included(10), Bound<uint64_t>::unbounded());
//   std::unique_ptr<Scorer> matches = weight.scorer(segment_reader, 1.0f);
//
// Windows start at 128 rows and double at each fetch up to 100,000; a seek 128 or more
// rows past the previous seek target starts again at 128 from the target. Weights are
// immutable and shared; a doc set belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kerrix/query/bound.h"
#include "kerrix/query/query.h"
#include "kerrix_columnar/columnar/column_type.h"
#include "kerrix_columnar/columnar/dynamic_column.h"

namespace kerrix {

inline constexpr uint32_t kFirstWindowRows = 128;
inline constexpr uint32_t kMaxWindowRows = 100'000;

// The documents of a column whose value v has start <= v <= end, increasing, each once.
// T is uint64_t or kerrix_columnar::Ipv6Addr.
template <typename T>
class RangeDocSet final : public DocSet {
 public:
  // Told the first row and the row count of every window fetched.
  using WindowObserver = std::function<void(uint32_t first_row, uint32_t rows)>;

  // Stands on the first match.
  RangeDocSet(kerrix_columnar::Column<T> column, T start, T end, WindowObserver observer = {});

  DocId advance() override;
  DocId seek(DocId target) override;
  [[nodiscard]] DocId doc() const override { return buffer_pos_ < doc_buffer_.size() ? doc_buffer_[buffer_pos_] : TERMINATED; }
  [[nodiscard]] uint32_t size_hint() const override { return 0; }

 private:
  // Fetches windows until one holds a new document or the column is scanned.
  void fetch_horizon();
  [[nodiscard]] uint32_t num_rows() const;

  T start_;
  T end_;
  kerrix_columnar::Column<T> column_;
  std::vector<uint32_t> doc_buffer_;
  size_t buffer_pos_ = 0;
  uint32_t next_row_ = 0;
  uint32_t window_rows_ = kFirstWindowRows;
  std::optional<uint32_t> last_seek_target_;
  WindowObserver observer_;
};

extern template class RangeDocSet<uint64_t>;
extern template class RangeDocSet<kerrix_columnar::Ipv6Addr>;

class FastFieldRangeWeight final : public Weight {
 public:
  // Bounds in u64 code space; `column_type_restriction` limits the columns considered.
  FastFieldRangeWeight(std::string field, Bound<uint64_t> lower_bound, Bound<uint64_t> upper_bound,
                       std::optional<kerrix_columnar::ColumnType> column_type_restriction = std::nullopt)
      : field_(std::move(field)),
        lower_bound_(lower_bound),
        upper_bound_(upper_bound),
        column_type_restriction_(column_type_restriction) {}

  // The empty scorer for a segment without the column or a range empty by its bounds.
  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override;
  // "Const", 1.0.
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;

 private:
  std::string field_;
  Bound<uint64_t> lower_bound_;
  Bound<uint64_t> upper_bound_;
  std::optional<kerrix_columnar::ColumnType> column_type_restriction_;
};

class IPFastFieldRangeWeight final : public Weight {
 public:
  IPFastFieldRangeWeight(std::string field, Bound<kerrix_columnar::Ipv6Addr> lower_bound,
                         Bound<kerrix_columnar::Ipv6Addr> upper_bound)
      : field_(std::move(field)), lower_bound_(lower_bound), upper_bound_(upper_bound) {}

  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override;
  // "Const", 1.0.
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;

 private:
  std::string field_;
  Bound<kerrix_columnar::Ipv6Addr> lower_bound_;
  Bound<kerrix_columnar::Ipv6Addr> upper_bound_;
};

}  // namespace kerrix
