// Clauses over sub-queries, each Must, Should or MustNot: a document matches every Must
// clause and no MustNot clause, and, without Must clauses, at least one Should clause.
// With Must clauses the Should clauses only add their scores.
//
//   std::vector<BooleanQuery::Clause> clauses;
//   clauses.emplace_back(Occur::Must, std::make_unique<TermQuery>(parser_term, IndexRecordOption::WithFreqs));
//   clauses.emplace_back(Occur::MustNot, std::make_unique<TermQuery>(test_term, IndexRecordOption::Basic));
//   auto hits = searcher.search(BooleanQuery(std::move(clauses)), TopDocs(10, 0));
//
// An OR of term scorers that read frequencies stays a plain list (`TermDisjunction`) so that
// top-k collection runs block-max WAND over it. Queries and weights are immutable and
// shared between threads.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kerrix/query/query.h"
#include "kerrix/query/term_query/term_scorer.h"
#include "kerrix/query/union.h"

namespace kerrix {

enum class Occur : uint8_t { Should = 0, Must = 1, MustNot = 2 };

// "Should", "Must", "MustNot".
[[nodiscard]] std::string_view occur_name(Occur occur);

class BooleanQuery final : public Query {
 public:
  using Clause = std::pair<Occur, std::unique_ptr<Query>>;

  explicit BooleanQuery(std::vector<Clause> subqueries) : subqueries_(std::move(subqueries)) {}
  BooleanQuery(const BooleanQuery& other);

  [[nodiscard]] const std::vector<Clause>& clauses() const { return subqueries_; }

  [[nodiscard]] std::unique_ptr<Query> clone() const override { return std::make_unique<BooleanQuery>(*this); }
  [[nodiscard]] std::string debug_format() const override;
  // The first clause whose weight fails gives the error.
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override;
  // Every clause's terms in clause order, MustNot clauses included.
  void query_terms(const std::function<void(const Term&, bool)>& visitor) const override;

 private:
  std::vector<Clause> subqueries_;
};

// Two or more term scorers that all decode term frequencies: their OR.
struct TermDisjunction {
  std::vector<TermScorer> scorers;
};

// What building a boolean scorer gives: an OR of term scorers kept apart, or a scorer.
using PreparedScorer = std::variant<TermDisjunction, std::unique_ptr<Scorer>>;

// A term disjunction becomes a union with the accumulator; a scorer stays itself.
template <ScoreAccumulator TAccumulator>
[[nodiscard]] std::unique_ptr<Scorer> into_boxed(PreparedScorer prepared) {
  if (auto* terms = std::get_if<TermDisjunction>(&prepared)) {
    return std::make_unique<Union<TermScorer, TAccumulator>>(
        Union<TermScorer, TAccumulator>::build(std::move(terms->scorers)));
  }
  return std::move(std::get<std::unique_ptr<Scorer>>(prepared));
}

// The OR of one group of clause scorers: one scorer itself; term scorers that all read
// frequencies as a term disjunction; otherwise a union with the accumulator.
template <ScoreAccumulator TAccumulator>
[[nodiscard]] PreparedScorer union_of_scorers(std::vector<std::unique_ptr<Scorer>> scorers) {
  if (scorers.size() == 1) return std::move(scorers.front());
  const bool all_terms = std::all_of(scorers.begin(), scorers.end(), [](const std::unique_ptr<Scorer>& scorer) {
    return dynamic_cast<const TermScorer*>(scorer.get()) != nullptr;
  });
  if (!all_terms) {
    return std::make_unique<Union<std::unique_ptr<Scorer>, TAccumulator>>(
        Union<std::unique_ptr<Scorer>, TAccumulator>::build(std::move(scorers)));
  }
  TermDisjunction terms;
  for (std::unique_ptr<Scorer>& scorer : scorers) terms.scorers.push_back(std::move(*downcast<TermScorer>(scorer)));
  const bool read_freqs = std::all_of(terms.scorers.begin(), terms.scorers.end(),
                                      [](const TermScorer& scorer) { return scorer.reads_freqs(); });
  if (read_freqs) return terms;
  return into_boxed<TAccumulator>(std::move(terms));
}

// The weight of a boolean query; `TAccumulator` combines the Should scores (summing for
// boolean queries, unit for constant-score term sets).
template <ScoreAccumulator TAccumulator>
class BooleanWeight final : public Weight {
 public:
  using ClauseWeight = std::pair<Occur, std::unique_ptr<Weight>>;

  BooleanWeight(std::vector<ClauseWeight> weights, bool scoring_enabled)
      : weights_(std::move(weights)), scoring_enabled_(scoring_enabled) {}

  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override;
  // "BooleanClause. sum of ..." over the matching Must and Should clauses, or "BooleanQuery
  // with no scoring".
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;
  void for_each(const SegmentReader& reader, const DocCallback& callback) const override;
  void for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  // Block-max WAND when the Should part is a term disjunction.
  void for_each_pruning(Score threshold, const SegmentReader& reader, const PruningCallback& callback) const override;

  // The clause scorers by occurrence (Should, Must, MustNot), each group in clause order.
  [[nodiscard]] std::array<std::vector<std::unique_ptr<Scorer>>, 3> group_by_occur(const SegmentReader& reader,
                                                                                   Score boost) const;
  // The joined scorer of the segment, Should scores combined with `TCombine`.
  template <ScoreAccumulator TCombine>
  [[nodiscard]] PreparedScorer build_scorer(const SegmentReader& reader, Score boost) const;

 private:
  std::vector<ClauseWeight> weights_;
  bool scoring_enabled_;
};

extern template class BooleanWeight<SummingAccumulator>;
extern template class BooleanWeight<UnitAccumulator>;

}  // namespace kerrix
