/*
 * Builds the scorer for docs that match all of the given scorers. None or one is a shortcut;
 * otherwise the children are sorted, moved to their first common doc and handed to an
 * Intersection, which holds the two leading ones by value when both are term scorers.
 */
#include "kerrix/query/intersection.h"

#include "kerrix/query/all_query.h"
#include "kerrix/query/term_query/term_scorer.h"

namespace kerrix {

std::unique_ptr<Scorer> intersect_scorers(std::vector<std::unique_ptr<Scorer>> scorers) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  if (scorers.size() == 1) return std::move(scorers.front());
  // The smallest size hints go first, so the scorer expected to match least leads and fewer docs
  // are tried.
  std::stable_sort(scorers.begin(), scorers.end(), [](const std::unique_ptr<Scorer>& a, const std::unique_ptr<Scorer>& b) {
    return a->size_hint() < b->size_hint();
  });
  if (align_children(scorers.size(), [&](size_t i) -> Scorer& { return *scorers[i]; }) == TERMINATED) {
    return std::make_unique<EmptyScorer>();
  }
  // At least two scorers are left here, so begin() + 2 is valid; the first two are moved out
  // below.
  std::vector<std::unique_ptr<Scorer>> others(std::make_move_iterator(scorers.begin() + 2),
                                              std::make_move_iterator(scorers.end()));
  if (dynamic_cast<TermScorer*>(scorers[0].get()) != nullptr && dynamic_cast<TermScorer*>(scorers[1].get()) != nullptr) {
    std::unique_ptr<TermScorer> left = downcast<TermScorer>(scorers[0]);
    std::unique_ptr<TermScorer> right = downcast<TermScorer>(scorers[1]);
    return std::make_unique<Intersection<TermScorer, std::unique_ptr<Scorer>>>(std::move(*left), std::move(*right),
                                                                               std::move(others));
  }
  return std::make_unique<Intersection<std::unique_ptr<Scorer>>>(std::move(scorers[0]), std::move(scorers[1]),
                                                                 std::move(others));
}

}  // namespace kerrix
