/*
 * Combines the scorers of Should, Must and MustNot clauses into one. weight turns each subquery
 * into a clause weight; for a segment, build_scorer groups the clause scorers by Occur, then
 * unites, intersects or excludes them. Its result, a PreparedScorer, is either a boxed scorer or a
 * bare TermDisjunction. The bare form lets for_each_pruning hand the term scorers to block_wand,
 * while the other paths box it with into_boxed. UnitAccumulator is used where the score is not
 * needed.
 */
#include "kerrix/query/boolean_query/boolean_query.h"

#include <array>

#include "kerrix/query/all_query.h"
#include "kerrix/query/boolean_query/block_wand.h"
#include "kerrix/query/boolean_query/boolean_scorers.h"
#include "kerrix/query/intersection.h"

namespace kerrix {

namespace {

using Boxed = std::unique_ptr<Scorer>;

// The value indexes an array of three groups, so the values of Occur must stay within 0 to 2.
size_t group_of(Occur occur) { return static_cast<size_t>(occur); }

}  // namespace

std::string_view occur_name(Occur occur) {
  switch (occur) {
    case Occur::Should: return "Should";
    case Occur::Must: return "Must";
    case Occur::MustNot: return "MustNot";
  }
  return "Should";
}

BooleanQuery::BooleanQuery(const BooleanQuery& other) {
  subqueries_.reserve(other.subqueries_.size());
  // Each subquery is cloned, so the copy owns its own set of queries.
  for (const auto& [occur, query] : other.subqueries_) subqueries_.emplace_back(occur, query->clone());
}

std::string BooleanQuery::debug_format() const {
  std::string text = "BooleanQuery { subqueries: [";
  for (size_t i = 0; i < subqueries_.size(); ++i) {
    if (i > 0) text += ", ";
    text += "(" + std::string(occur_name(subqueries_[i].first)) + ", " + subqueries_[i].second->debug_format() + ")";
  }
  return text + "] }";
}

std::unique_ptr<Weight> BooleanQuery::weight(EnableScoring scoring) const {
  std::vector<BooleanWeight<SummingAccumulator>::ClauseWeight> weights;
  weights.reserve(subqueries_.size());
  for (const auto& [occur, query] : subqueries_) weights.emplace_back(occur, query->weight(scoring));
  // The accumulator type is the same with scoring off; the flag passed here makes scorer choose
  // UnitAccumulator at run time.
  return std::make_unique<BooleanWeight<SummingAccumulator>>(std::move(weights), scoring.is_scoring_enabled());
}

void BooleanQuery::query_terms(const std::function<void(const Term&, bool)>& visitor) const {
  // Terms of MustNot clauses are visited as well.
  for (const auto& [occur, query] : subqueries_) query->query_terms(visitor);
}

template <ScoreAccumulator TAccumulator>
std::array<std::vector<Boxed>, 3> BooleanWeight<TAccumulator>::group_by_occur(const SegmentReader& reader,
                                                                              Score boost) const {
  std::array<std::vector<Boxed>, 3> groups;
  for (const auto& [occur, weight] : weights_) groups[group_of(occur)].push_back(weight->scorer(reader, boost));
  return groups;
}

// TCombine may differ from TAccumulator, so a summing weight can also build a scorer without
// summed scores. The boost is passed to the clause scorers and must not be applied again to the
// combined one.
template <ScoreAccumulator TAccumulator>
template <ScoreAccumulator TCombine>
PreparedScorer BooleanWeight<TAccumulator>::build_scorer(const SegmentReader& reader, Score boost) const {
  std::array<std::vector<Boxed>, 3> groups = group_by_occur(reader, boost);
  std::vector<Boxed>& should_group = groups[group_of(Occur::Should)];
  std::vector<Boxed>& must_group = groups[group_of(Occur::Must)];
  std::vector<Boxed>& must_not_group = groups[group_of(Occur::MustNot)];

  std::optional<PreparedScorer> should;
  if (!should_group.empty()) should = union_of_scorers<TCombine>(std::move(should_group));
  Boxed exclusion;
  if (!must_not_group.empty()) {
    // Exclusion only asks whether a doc is present, so no score is accumulated for it.
    exclusion = into_boxed<UnitAccumulator>(union_of_scorers<UnitAccumulator>(std::move(must_not_group)));
  }
  Boxed must;
  if (!must_group.empty()) must = intersect_scorers(std::move(must_group));

  PreparedScorer positive;
  if (must && should) {
    if (scoring_enabled_) {
      positive = std::make_unique<MustShouldScorer<TCombine>>(std::move(must), into_boxed<TCombine>(std::move(*should)));
    } else {
      // Next to a Must clause, Should clauses add score but do not change which docs match, so
      // without scoring they are dropped.
      positive = std::move(must);
    }
  } else if (must) {
    positive = std::move(must);
  } else if (should) {
    positive = std::move(*should);
  } else {
    // With no positive clause, whether there are only MustNot clauses or none at all, nothing
    // matches.
    return std::make_unique<EmptyScorer>();
  }
  // Returned as it is, so a TermDisjunction can still reach block_wand. An exclusion forces
  // boxing, and such queries take the plain loop in for_each_pruning.
  if (!exclusion) return positive;
  return std::make_unique<ExclusionScorer>(into_boxed<TCombine>(std::move(positive)), std::move(exclusion));
}

template <ScoreAccumulator TAccumulator>
Boxed BooleanWeight<TAccumulator>::scorer(const SegmentReader& reader, Score boost) const {
  if (weights_.empty()) return std::make_unique<EmptyScorer>();
  // One clause needs no combining, so its own scorer is returned. A lone MustNot gives the same
  // empty result as build_scorer.
  if (weights_.size() == 1) {
    const auto& [occur, weight] = weights_.front();
    if (occur == Occur::MustNot) return std::make_unique<EmptyScorer>();
    return weight->scorer(reader, boost);
  }
  if (scoring_enabled_) return into_boxed<TAccumulator>(build_scorer<TAccumulator>(reader, boost));
  return into_boxed<UnitAccumulator>(build_scorer<UnitAccumulator>(reader, boost));
}

template <ScoreAccumulator TAccumulator>
Explanation BooleanWeight<TAccumulator>::explain(const SegmentReader& reader, DocId doc) const {
  const Boxed matches = scorer(reader, 1.0f);
  // Landing on a later doc, or on TERMINATED, means that doc does not match.
  if (matches->seek(doc) != doc) throw does_not_match(doc);
  if (!scoring_enabled_) return Explanation("BooleanQuery with no scoring", 1.0f);
  Explanation explanation("BooleanClause. sum of ...", matches->score());
  for (const auto& [occur, weight] : weights_) {
    // A doc that got this far matches no MustNot clause, so there is nothing to add for it.
    if (occur == Occur::MustNot) continue;
    try {
      explanation.add_detail(weight->explain(reader, doc));
    } catch (const KerrixError&) {
      // A clause that does not match the document is left out.
    }
  }
  return explanation;
}

template <ScoreAccumulator TAccumulator>
void BooleanWeight<TAccumulator>::for_each(const SegmentReader& reader, const DocCallback& callback) const {
  const Boxed matches = into_boxed<TAccumulator>(build_scorer<TAccumulator>(reader, 1.0f));
  for (DocId doc = matches->doc(); doc != TERMINATED; doc = matches->advance()) callback(doc, matches->score());
}

template <ScoreAccumulator TAccumulator>
void BooleanWeight<TAccumulator>::for_each_no_score(const SegmentReader& reader,
                                                    const DocBatchCallback& callback) const {
  const Boxed matches = into_boxed<UnitAccumulator>(build_scorer<UnitAccumulator>(reader, 1.0f));
  std::array<DocId, DOC_BUFFER_LEN> buffer{};
  // A short batch ends the loop. DOC_BUFFER_LEN + 3 matches give a full batch and one of 3; an
  // exact multiple, or no match at all, ends with a callback on an empty span.
  size_t filled = DOC_BUFFER_LEN;
  while (filled == DOC_BUFFER_LEN) {
    filled = matches->fill_buffer(buffer);
    callback(std::span<const DocId>(buffer.data(), filled));
  }
}

template <ScoreAccumulator TAccumulator>
void BooleanWeight<TAccumulator>::for_each_pruning(Score threshold, const SegmentReader& reader,
                                                   const PruningCallback& callback) const {
  PreparedScorer prepared = build_scorer<TAccumulator>(reader, 1.0f);
  // block_wand takes over the term scorers and does its own threshold tests, so the loop below is
  // for the boxed form only.
  if (auto* terms = std::get_if<TermDisjunction>(&prepared)) {
    block_wand(std::move(terms->scorers), threshold, callback);
    return;
  }
  Scorer& matches = *std::get<Boxed>(prepared);
  for (DocId doc = matches.doc(); doc != TERMINATED; doc = matches.advance()) {
    const Score score = matches.score();
    // Strictly greater, so a doc that only equals the threshold is dropped. The callback returns
    // the threshold for the docs that follow.
    if (score > threshold) threshold = callback(doc, score);
  }
}

// The template bodies are in this source file, so other sources can link only to the instances
// listed here. A new accumulator, or a new build_scorer pairing used from outside, needs its own
// line.
template class BooleanWeight<SummingAccumulator>;
template class BooleanWeight<UnitAccumulator>;
template PreparedScorer BooleanWeight<SummingAccumulator>::build_scorer<SummingAccumulator>(const SegmentReader&,
                                                                                           Score) const;
template PreparedScorer BooleanWeight<SummingAccumulator>::build_scorer<UnitAccumulator>(const SegmentReader&,
                                                                                        Score) const;
template PreparedScorer BooleanWeight<UnitAccumulator>::build_scorer<UnitAccumulator>(const SegmentReader&,
                                                                                     Score) const;

}  // namespace kerrix
