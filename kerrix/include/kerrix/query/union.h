// The OR of child scorers of one segment: every document some child matches, once, in
// increasing order, scored by an accumulator over the children that match it.
//
//   Union<TermScorer, SummingAccumulator> any = Union<TermScorer, SummingAccumulator>::build(std::move(terms));
//   for (DocId d = any.doc(); d != TERMINATED; d = any.advance()) use(d, any.score());
//
// No heap: windows of 4096 doc ids, anchored at the smallest child document, are filled
// child by child into a bit set (scores summed per slot in child order), then handed out.
// Exhausted children are removed by moving the last child into their place, which sets
// the order of later additions. A union of at most two summing or unit children answers a
// seek beyond its window from the children's seeks instead, filling the next window only
// when it advances. One segment, one thread.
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
    if (direct_) leave_direct();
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
    if (!direct_ && gap < kUnionWindowLen) {
      const size_t word = gap / 64;
      clear_words(cursor_, word);
      cursor_ = std::max(cursor_, word);
      DocId doc = doc_;
      while (doc < target) doc = advance();
      return doc;
    }
    if (!direct_) clear_words(0, kUnionWindowWords);
    for (size_t i = 0; i < children_.size();) {
      if (held(children_[i]).doc() < target && held(children_[i]).seek(target) == TERMINATED) {
        remove_child(i);
      } else {
        ++i;
      }
    }
    if (kSeeksDirectly && children_.size() <= 2) return stand_on_smallest();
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
    if (direct_) leave_direct();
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
  [[nodiscard]] Score score() override { return direct_ ? direct_score() : score_; }

 private:
  static constexpr bool kStoresScores = !std::is_empty_v<TAccumulator>;
  // Two children's scores add up to the same value in either order, so a union of at
  // most two may answer a seek beyond its window from the children's own seeks, without
  // filling the window that starts there: the documents and scores come out the same.
  // Such a union is also built standing directly on its first document, and allocates its
  // accumulators only when it fills a window.
  static constexpr bool kSeeksDirectly =
      std::is_same_v<TAccumulator, SummingAccumulator> || std::is_same_v<TAccumulator, UnitAccumulator>;

  Union(std::vector<TChild> children, TAccumulator fresh) : children_(std::move(children)), fresh_(fresh) {
    std::erase_if(children_, [](const TChild& child) { return held(child).doc() == TERMINATED; });
    if (kSeeksDirectly && children_.size() <= 2) {
      stand_on_smallest();
    } else if (refill()) {
      advance();
    } else {
      doc_ = TERMINATED;
    }
  }

  // Fills the window that starts at the smallest child document; false without children.
  bool refill() {
    if (children_.empty()) return false;
    if constexpr (kStoresScores) {
      if (!accumulators_) {
        accumulators_ = std::make_unique<TAccumulator[]>(kUnionWindowLen);
        std::fill_n(accumulators_.get(), kUnionWindowLen, fresh_);
      }
    }
    const DocId smallest = smallest_child_doc();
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

  // Direct standing: the window is empty and every child is at or after `doc_`, the
  // smallest child document; its score is summed from the children on it.
  DocId stand_on_smallest() {
    if (children_.empty()) {
      direct_ = false;
      return doc_ = TERMINATED;
    }
    const DocId smallest = smallest_child_doc();
    direct_ = true;
    window_start_ = smallest;
    cursor_ = kUnionWindowWords;
    return doc_ = smallest;
  }

  // Read only when asked: a seek that the intersection overshoots needs no score.
  Score direct_score() {
    TAccumulator sum{};
    if constexpr (kStoresScores) {
      for (TChild& child : children_) {
        if (held(child).doc() == doc_) sum.accumulate(held(child));
      }
    }
    return sum.combined_score();
  }

  // Moves the children on `doc_` past it, which leaves the union as a spent window on
  // `doc_`: the next advance fills the window that follows.
  void leave_direct() {
    direct_ = false;
    for (size_t i = 0; i < children_.size();) {
      auto& child = held(children_[i]);
      if (child.doc() == doc_ && child.advance() == TERMINATED) {
        remove_child(i);
      } else {
        ++i;
      }
    }
  }

  [[nodiscard]] DocId smallest_child_doc() const {
    DocId smallest = TERMINATED;
    for (const TChild& child : children_) smallest = std::min(smallest, held(child).doc());
    return smallest;
  }

  void remove_child(size_t i) {
    if (i + 1 != children_.size()) children_[i] = std::move(children_.back());
    children_.pop_back();
  }

  // Empties words [from, to) and resets their slots. A slot whose bit is clear is already
  // reset (accumulating sets the bit; handing out or dropping resets the slot), so only
  // the set bits need it. The count leaves slots unreset, but no child to refill them.
  void clear_words(size_t from, size_t to) {
    for (size_t w = from; w < to; ++w) {
      if constexpr (kStoresScores) {
        for (uint64_t word = bits_[w]; word != 0; word &= word - 1) {
          accumulators_[w * 64 + static_cast<size_t>(std::countr_zero(word))].reset();
        }
      }
      bits_[w] = 0;
    }
  }

  std::vector<TChild> children_;
  std::array<uint64_t, kUnionWindowWords> bits_{};
  std::unique_ptr<TAccumulator[]> accumulators_;  // made by the first window
  [[no_unique_address]] TAccumulator fresh_;
  size_t cursor_ = kUnionWindowWords;
  DocId window_start_ = 0;
  DocId doc_ = 0;
  Score score_ = 0.0f;
  bool direct_ = false;
};

}  // namespace kerrix
