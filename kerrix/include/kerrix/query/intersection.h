// The AND of two or more doc sets of one segment: the documents every child matches, in
// increasing order. The child with the fewest documents leads; the two smallest are
// leapfrogged in a tight loop and the others are asked only when those two agree.
//
//   std::unique_ptr<Scorer> all = intersect_scorers(std::move(must_scorers));
//   auto phrase = Intersection<OffsetPostings>::build(std::move(term_postings));
//
// Scores are (left + right) + (the others' sum in order). One segment, one thread.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "kerrix/query/query.h"
#include "kerrix/query/scorer_child.h"

namespace kerrix {

// Leaves the `count` children on one common doc and returns it (TERMINATED when there is
// none). `child(i)` gives child i as a doc set.
template <typename ChildAt>
DocId align_children(size_t count, ChildAt&& child) {
  DocId candidate = 0;
  for (size_t i = 0; i < count; ++i) candidate = std::max(candidate, child(i).doc());
  for (size_t i = 0; i < count;) {
    const DocId doc = child(i).seek(candidate);
    if (doc > candidate) {
      candidate = doc;
      i = 0;
    } else {
      ++i;
    }
  }
  return candidate;
}

// `TLeft`: the kind of the two smallest children (TermScorer, std::unique_ptr<Scorer>, or
// a postings cursor for phrases); `TOther`: the kind of the rest.
template <typename TLeft, typename TOther = TLeft>
class Intersection final : public Scorer {
 public:
  // Children already on one common doc, `left` with the smallest size hint, then `right`,
  // then `others` in increasing size hint.
  Intersection(TLeft left, TLeft right, std::vector<TOther> others)
      : left_(std::move(left)), right_(std::move(right)), others_(std::move(others)) {}

  // Children of one kind, ordered by size hint (stable) and aligned. May stand on
  // TERMINATED. `docsets` holds at least two.
  [[nodiscard]] static Intersection build(std::vector<TLeft> docsets)
    requires std::same_as<TLeft, TOther>
  {
    std::stable_sort(docsets.begin(), docsets.end(),
                     [](const TLeft& a, const TLeft& b) { return held(a).size_hint() < held(b).size_hint(); });
    align_children(docsets.size(), [&](size_t i) -> auto& { return held(docsets[i]); });
    std::vector<TLeft> others(std::make_move_iterator(docsets.begin() + 2), std::make_move_iterator(docsets.end()));
    return Intersection(std::move(docsets[0]), std::move(docsets[1]), std::move(others));
  }

  DocId advance() override {
    DocId candidate = held(left_).advance();
    while (true) {
      while (true) {
        const DocId right_doc = held(right_).seek(candidate);
        candidate = held(left_).seek(right_doc);
        if (candidate == right_doc) break;
      }
      bool agreed = true;
      for (TOther& other : others_) {
        const DocId doc = held(other).seek(candidate);
        if (doc > candidate) {
          candidate = held(left_).seek(doc);
          agreed = false;
          break;
        }
      }
      if (agreed) return candidate;
    }
  }

  DocId seek(DocId target) override {
    held(left_).seek(target);
    return align_children(2 + others_.size(), [&](size_t i) -> DocSet& { return child(i); });
  }

  [[nodiscard]] DocId doc() const override { return held(left_).doc(); }
  [[nodiscard]] uint32_t size_hint() const override { return held(left_).size_hint(); }
  [[nodiscard]] Score score() override {
    if constexpr (requires { held(left_).score(); }) {
      Score others = 0.0f;
      for (TOther& other : others_) others += held(other).score();
      return (held(left_).score() + held(right_).score()) + others;
    } else {
      return 1.0f;  // postings carry no score: the phrase scorer scores
    }
  }

  [[nodiscard]] TLeft& left() { return left_; }
  [[nodiscard]] TLeft& right() { return right_; }
  [[nodiscard]] std::vector<TOther>& others() { return others_; }

 private:
  DocSet& child(size_t i) {
    if (i == 0) return held(left_);
    if (i == 1) return held(right_);
    return held(others_[i - 2]);
  }

  TLeft left_;
  TLeft right_;
  std::vector<TOther> others_;
};

// The conjunction of the scorers, in clause order: none gives the empty scorer, one the
// scorer itself; otherwise an intersection, or the empty scorer when the children share no
// document.
[[nodiscard]] std::unique_ptr<Scorer> intersect_scorers(std::vector<std::unique_ptr<Scorer>> scorers);

}  // namespace kerrix
