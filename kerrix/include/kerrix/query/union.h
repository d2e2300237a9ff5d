// The OR of child scorers of one segment: every document some child matches, once, in
// increasing order, scored by an accumulator over the children that match it.
//
//   Union<TermScorer, SummingAccumulator> any = Union<TermScorer, SummingAccumulator>::build(std::move(terms));
//   for (DocId d = any.doc(); d != TERMINATED; d = any.advance()) use(d, any.score());
//
// No heap: windows of 4096 doc ids, anchored at the smallest child document, are filled
// child by child into a bit set (scores summed per slot in child order), then handed out.
// Exhausted children are removed by moving the last child into their place, which sets
// the order of later additions. One segment, one thread.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "kerrix/query/query.h"
#include "kerrix/query/scorer_child.h"

namespace kerrix {

// The scores of the children matching one document, summed in the order they come.
struct SummingAccumulator {
  Score sum = 0.0f;
  template <typename S>
  void accumulate(S& child) {
    sum += child.score();
  }
  void reset() { sum = 0.0f; }
  [[nodiscard]] Score combined_score() const { return sum; }
};

// 1.0 for every document; never reads a child's score.
struct UnitAccumulator {
  template <typename S>
  void accumulate(S& /*child*/) {}
  void reset() {}
  [[nodiscard]] Score combined_score() const { return 1.0f; }
};

template <typename A>
concept ScoreAccumulator = requires(A a) {
  a.reset();
  { a.combined_score() } -> std::same_as<Score>;
};

inline constexpr uint32_t kUnionWindowLen = 4096;
inline constexpr size_t kUnionWindowWords = kUnionWindowLen / 64;

// `TChild`: TermScorer (by value) or std::unique_ptr<Scorer>.
template <typename TChild, ScoreAccumulator TAccumulator>
class Union final : public Scorer {
 public:
  // Positioned on the first document; children already exhausted are left out.
  [[nodiscard]] static Union build(std::vector<TChild> children, TAccumulator fresh = TAccumulator{}) {
    return Union(std::move(children), fresh);
  }

  Union(Union&&) noexcept = default;
  Union& operator=(Union&&) noexcept = default;

  DocId advance() override {
    while (true) {
      while (cursor_ < kUnionWindowWords) {
        uint64_t& word = bits_[cursor_];
        if (word != 0) {
          const auto bit = static_cast<uint32_t>(std::countr_zero(word));
          word &= word - 1;
          const uint32_t slot = static_cast<uint32_t>(cursor_) * 64 + bit;
          doc_ = window_start_ + slot;
          if constexpr (kStoresScores) {
            score_ = accumulators_[slot].combined_score();
            accumulators_[slot].reset();
          } else {
            score_ = TAccumulator{}.combined_score();
          }
          return doc_;
        }
        ++cursor_;
      }
      if (!refill()) return doc_ = TERMINATED;
    }
  }

  DocId seek(DocId target) override {
    if (doc_ >= target) return doc_;
    const uint32_t gap = target - window_start_;
    if (gap < kUnionWindowLen) {
      const size_t word = gap / 64;
      for (size_t w = cursor_; w < word; ++w) {
        bits_[w] = 0;
        reset_slots(w * 64, (w + 1) * 64);
      }
      cursor_ = std::max(cursor_, word);
      DocId doc = doc_;
      while (doc < target) doc = advance();
      return doc;
    }
    bits_.fill(0);
    reset_slots(0, kUnionWindowLen);
    for (size_t i = 0; i < children_.size();) {
      if (held(children_[i]).doc() < target && held(children_[i]).seek(target) == TERMINATED) {
        remove_child(i);
      } else {
        ++i;
      }
    }
    if (!refill()) return doc_ = TERMINATED;
    return advance();
  }

  [[nodiscard]] DocId doc() const override { return doc_; }
  [[nodiscard]] uint32_t size_hint() const override {
    uint32_t hint = 0;
    for (const TChild& child : children_) hint = std::max(hint, held(child).size_hint());
    return hint;
  }
  // Counts the current and every later document and uses the union up.
  uint32_t count_including_deleted() override {
    if (doc_ == TERMINATED) return 0;
    uint32_t count = 1;
    for (size_t w = cursor_; w < kUnionWindowWords; ++w) count += static_cast<uint32_t>(std::popcount(bits_[w]));
    bits_.fill(0);
    while (refill()) {
      for (uint64_t& word : bits_) {
        count += static_cast<uint32_t>(std::popcount(word));
        word = 0;
      }
    }
    cursor_ = kUnionWindowWords;
    return count;
  }
  [[nodiscard]] Score score() override { return score_; }

  [[nodiscard]] const std::vector<TChild>& children() const { return children_; }

 private:
  static constexpr bool kStoresScores = !std::is_empty_v<TAccumulator>;

  Union(std::vector<TChild> children, TAccumulator fresh) : children_(std::move(children)) {
    std::erase_if(children_, [](const TChild& child) { return held(child).doc() == TERMINATED; });
    if constexpr (kStoresScores) {
      accumulators_ = std::make_unique<TAccumulator[]>(kUnionWindowLen);
      std::fill_n(accumulators_.get(), kUnionWindowLen, fresh);
    }
    if (refill()) {
      advance();
    } else {
      doc_ = TERMINATED;
    }
  }

  // Fills the window that starts at the smallest child document; false without children.
  bool refill() {
    if (children_.empty()) return false;
    DocId smallest = TERMINATED;
    for (TChild& child : children_) smallest = std::min(smallest, held(child).doc());
    window_start_ = smallest;
    doc_ = smallest;
    cursor_ = 0;
    const DocId window_end = std::min<DocId>(smallest + kUnionWindowLen, TERMINATED);
    for (size_t i = 0; i < children_.size();) {
      auto& child = held(children_[i]);
      DocId doc = child.doc();
      while (doc < window_end) {
        const uint32_t slot = doc - window_start_;
        bits_[slot / 64] |= uint64_t{1} << (slot % 64);
        if constexpr (kStoresScores) accumulators_[slot].accumulate(child);
        doc = child.advance();
      }
      if (doc == TERMINATED) {
        remove_child(i);
      } else {
        ++i;
      }
    }
    return true;
  }

  void remove_child(size_t i) {
    if (i + 1 != children_.size()) children_[i] = std::move(children_.back());
    children_.pop_back();
  }

  void reset_slots(size_t from, size_t to) {
    if constexpr (kStoresScores) {
      for (size_t slot = from; slot < to; ++slot) accumulators_[slot].reset();
    }
  }

  std::vector<TChild> children_;
  std::array<uint64_t, kUnionWindowWords> bits_{};
  std::unique_ptr<TAccumulator[]> accumulators_;
  size_t cursor_ = kUnionWindowWords;
  DocId window_start_ = 0;
  DocId doc_ = 0;
  Score score_ = 0.0f;
};

}  // namespace kerrix
