// The best (score, address) hits of a scored query. `TopNComputer` is its bounded buffer: it
// truncates itself with a select-nth step once full and from then on keeps a rising
// threshold that candidates must reach.
//
//   std::vector<std::pair<Score, DocAddress>> hits = searcher.search(query, TopDocs(200, 0));
//
// Entry order (truncation, sorting, ties): higher score first; a NaN after every number;
// then the smaller doc first. So equal scores come in ascending (segment, doc) order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "kerrix/query/query.h"

namespace kerrix {

// The lowest finite score; the threshold of a collection before any truncation.
inline constexpr Score kLowestScore = std::numeric_limits<Score>::lowest();

template <typename Doc>
class TopNComputer {
 public:
  struct Entry {
    Score score;
    Doc doc;
  };

  explicit TopNComputer(size_t top_n) : capacity_(2 * std::max<size_t>(top_n, 1)), top_n_(top_n) {
    buffer_.reserve(capacity_);
  }

  [[nodiscard]] std::optional<Score> threshold() const { return threshold_; }
  void set_threshold(Score threshold) { threshold_ = threshold; }

  void push(Score score, Doc doc) {
    if (threshold_ && score < *threshold_) return;
    if (buffer_.size() == capacity_) {
      // An entry appended right after a truncation may lie below the threshold it set; the
      // threshold never falls back to it.
      const Score dropped = truncate_top_n();
      threshold_ = threshold_ ? std::max(*threshold_, dropped) : dropped;
    }
    buffer_.push_back({score, doc});
  }

  // Keeps the best top_n entries and returns the score of the best dropped one. The buffer
  // holds more than top_n entries.
  Score truncate_top_n() {
    std::nth_element(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(top_n_), buffer_.end(), before);
    const Score dropped = buffer_[top_n_].score;
    buffer_.resize(top_n_);
    return dropped;
  }

  // The best top_n entries, best first.
  [[nodiscard]] std::vector<Entry> into_sorted_vec() && {
    if (buffer_.size() > top_n_) truncate_top_n();
    std::sort(buffer_.begin(), buffer_.end(), before);
    return std::move(buffer_);
  }

  // A strict total order: score descending with NaN last, then doc ascending.
  static bool before(const Entry& a, const Entry& b) {
    const bool a_nan = std::isnan(a.score);
    const bool b_nan = std::isnan(b.score);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.score != b.score) return a.score > b.score;
    return a.doc < b.doc;
  }

 private:
  std::vector<Entry> buffer_;
  size_t capacity_;
  size_t top_n_;
  std::optional<Score> threshold_;
};

class TopDocs {
 public:
  using Hit = std::pair<Score, DocAddress>;
  using Fruit = std::vector<Hit>;

  // The `limit` best hits after skipping the `offset` best.
  TopDocs(size_t limit, size_t offset) : limit_(limit), offset_(offset) {}

  [[nodiscard]] bool requires_scoring() const { return true; }
  // The segment's best limit + offset hits, best first; deleted documents never enter.
  [[nodiscard]] Fruit collect_segment(const Weight& weight, uint32_t segment_ord, const SegmentReader& reader) const;
  [[nodiscard]] std::vector<Hit> merge_fruits(std::vector<Fruit> fruits) const;

 private:
  size_t limit_;
  size_t offset_;
};

}  // namespace kerrix
