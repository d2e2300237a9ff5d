/*
 * Tests the basic queries (empty, all and boost) at each stage: a query builds a weight, the
 * weight a scorer for a segment, and the scorer walks ascending doc ids until TERMINATED. Some
 * tests drive a scorer directly, with no index; the others use a fixture that commits one segment
 * and opens a searcher on it. Block sizes, pruning thresholds, deleted documents and boosts are
 * checked at their edges. Scorers move forward as they are read, so the order of calls inside a
 * test matters.
 */
#include "kerrix/query/query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kerrix/query/all_query.h"
#include "kerrix/query/boost_query.h"
#include "scored_docs.h"
#include "searcher_test_support.h"

namespace kerrix {
namespace {

using testing::CommittedIndex;
using testing::error_of;
using testing::ScoredDoc;
using testing::ScoredDocsWeight;

// One committed segment of `count` documents, `deleted` of them deleted.
struct OneSegment : CommittedIndex {
  explicit OneSegment(size_t count, const std::vector<DocId>& deleted = {}) : searcher(committed(count, deleted)) {}
  Searcher searcher;

 private:
  // Runs while the searcher member is still being built, so it may use only the base class, which
  // is complete by then. The segment must be committed before the reader is opened for the
  // searcher to see it.
  Searcher committed(size_t count, const std::vector<DocId>& deleted) const {
    const Segment segment = add_segment(count);
    commit({deleted.empty() ? segment : delete_documents(segment, deleted, 5)}, 5);
    return manual_reader().searcher();
  }
};

TEST(DocSetTest, DocSetsWithoutDocumentsAreTerminatedFromTheStart) {
  std::array<DocId, DOC_BUFFER_LEN> buffer{};
  const AliveBitSet alive = AliveBitSet::from_bitset(kerrix_common::BitSet::new_full(10));
  const std::function<std::unique_ptr<DocSet>()> makers[] = {
      [] { return std::make_unique<EmptyScorer>(); },
      [] { return std::make_unique<AllScorer>(0, 1.0f); },
  };
  // Each check makes a new doc set, so no result depends on an earlier call having moved it.
  for (const auto& make : makers) {
    EXPECT_EQ(make()->doc(), TERMINATED);
    EXPECT_EQ(make()->fill_buffer(buffer), 0u);
    EXPECT_EQ(make()->count(alive), 0u);
    EXPECT_EQ(make()->count_including_deleted(), 0u);
    EXPECT_EQ(make()->advance(), TERMINATED);
    EXPECT_EQ(make()->seek(3), TERMINATED);
  }
}

TEST(WeightTest, ForEachNoScoreHandsOutBlocksOf64) {
  const struct {
    size_t matches;
    // The expected size of each call. A full block is followed by another call even when nothing
    // is left, so 64 matches give 64 and 0, and no matches still give one empty call. Callbacks
    // must therefore accept an empty span.
    std::vector<size_t> batches;
  } cases[] = {{0, {0}}, {1, {1}}, {64, {64, 0}}, {65, {64, 1}}, {130, {64, 64, 2}}};
  for (const auto& c : cases) {
    // The segment gets at least one document even for zero matches; that case gets its emptiness
    // from EmptyQuery.
    OneSegment fixture(std::max<size_t>(c.matches, 1));
    const SegmentReader& reader = fixture.searcher.segment_reader(0);
    const std::unique_ptr<Weight> weight =
        c.matches == 0 ? EmptyQuery().weight(EnableScoring::disabled_from_searcher(fixture.searcher))
                       : AllQuery().weight(EnableScoring::disabled_from_searcher(fixture.searcher));
    std::vector<size_t> batches;
    DocId expected_next = 0;
    weight->for_each_no_score(reader, [&](std::span<const DocId> docs) {
      batches.push_back(docs.size());
      for (DocId doc : docs) EXPECT_EQ(doc, expected_next++);
    });
    EXPECT_EQ(batches, c.batches) << c.matches;
  }
}

// The weight brings its own seven scored documents; the one-document segment only supplies the
// reader that the calls require.
TEST(WeightTest, ForEachPruningPassesOnlyScoresAboveTheThreshold) {
  OneSegment fixture(1);
  const SegmentReader& reader = fixture.searcher.segment_reader(0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ScoredDocsWeight weight({{0, 1.0f}, {1, 2.0f}, {2, nan}, {3, 2.0f}, {4, 5.0f}, {5, 2.5f}, {6, 6.0f}});
  std::vector<DocId> passed;
  // The callback raises the threshold to 2.0 at doc 1 and to 5.5 at doc 4.
  weight.for_each_pruning(1.0f, reader, [&](DocId doc, Score score) {
    passed.push_back(doc);
    return doc == 4 ? 5.5f : std::max(score, 2.0f);
  });
  // A score must be strictly above the threshold. Doc 0 ties with 1.0 and doc 3 with 2.0, NaN
  // compares false, and doc 5 with 2.5 falls below the 5.5 set at doc 4.
  EXPECT_EQ(passed, (std::vector<DocId>{1, 4, 6}));

  std::vector<std::pair<DocId, Score>> all;
  weight.for_each(reader, [&](DocId doc, Score score) { all.emplace_back(doc, score); });
  ASSERT_EQ(all.size(), 7u);
  // The plain walk filters nothing, so the NaN arrives too. It needs isnan because NaN never
  // equals itself.
  EXPECT_TRUE(std::isnan(all[2].second));
}

TEST(QueryTest, CountExcludesDeletedDocuments) {
  const struct {
    size_t docs;
    std::vector<DocId> deleted;
    uint64_t count;
  } cases[] = {{1000, {}, 1000}, {1000, {0, 1, 2, 3, 500, 501, 997, 998, 999, 64}, 990}, {3, {0, 1, 2}, 0}};
  // The second case deletes ten of 1000 documents, leaving 990, with its list out of order. A
  // boost changes scores only, so its count must equal that of the query it wraps.
  for (const auto& c : cases) {
    OneSegment fixture(c.docs, c.deleted);
    EXPECT_EQ(AllQuery().count(fixture.searcher), c.count);
    EXPECT_EQ(BoostQuery(std::make_unique<AllQuery>(), 2.0f).count(fixture.searcher), c.count);
    EXPECT_EQ(EmptyQuery().count(fixture.searcher), 0u);
  }
  CommittedIndex empty;
  const Searcher searcher = empty.manual_reader().searcher();
  EXPECT_EQ(AllQuery().count(searcher), 0u);
}

TEST(QueryTest, ExplainOfAnUnmatchedDocument) {
  OneSegment fixture(10);
  const struct {
    const Query* query;
    // Ten documents have ids 0 to 9, so 10 is the first id past the end and 11 the one after. Doc
    // 7 does exist, but the empty query matches nothing.
    DocId doc;
  } cases[] = {{new EmptyQuery(), 7}, {new AllQuery(), 10}, {new BoostQuery(std::make_unique<AllQuery>(), 3), 11}};
  for (const auto& c : cases) {
    // The table holds raw pointers; this takes ownership so the query is freed when its turn of
    // the loop ends.
    const std::unique_ptr<const Query> owned(c.query);
    const KerrixError error = error_of([&] { (void)c.query->explain(fixture.searcher, {0, c.doc}); });
    EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
    ASSERT_NE(error.text(), nullptr);
    EXPECT_EQ(*error.text(), "Document #(" + std::to_string(c.doc) + ") does not match");
  }
}

TEST(AllQueryTest, FillBufferWritesWholeBlocksThenTheRest) {
  AllScorer scorer(1000, 1.0f);
  std::array<DocId, DOC_BUFFER_LEN> buffer{};
  ASSERT_EQ(scorer.fill_buffer(buffer), 64u);
  EXPECT_EQ(buffer.front(), 0u);
  EXPECT_EQ(buffer.back(), 63u);
  EXPECT_EQ(scorer.doc(), 64u);
  // 936 is 1000 - 64, so exactly one full block is left. Filling it must leave the scorer on
  // TERMINATED, not on doc 1000.
  EXPECT_EQ(scorer.seek(936), 936u);
  ASSERT_EQ(scorer.fill_buffer(buffer), 64u);
  EXPECT_EQ(buffer.front(), 936u);
  EXPECT_EQ(buffer.back(), 999u);
  EXPECT_EQ(scorer.doc(), TERMINATED);
  EXPECT_EQ(scorer.fill_buffer(buffer), 0u);

  AllScorer tail(1000, 1.0f);
  tail.seek(990);
  EXPECT_EQ(tail.fill_buffer(buffer), 10u);
  EXPECT_EQ(buffer[9], 999u);

  AllScorer counted(1000, 1.0f);
  counted.seek(936);
  // Counting starts at the current document and uses up the scorer: 64 remain from 936, and a
  // second count gives 0. The size hint stays at 1000 throughout.
  EXPECT_EQ(counted.count_including_deleted(), 64u);
  EXPECT_EQ(counted.doc(), TERMINATED);
  EXPECT_EQ(counted.count_including_deleted(), 0u);
  EXPECT_EQ(counted.size_hint(), 1000u);
}

TEST(BoostQueryTest, NestedBoostsMultiply) {
  OneSegment fixture(3);
  const BoostQuery query(std::make_unique<BoostQuery>(std::make_unique<AllQuery>(), 3.0f), 2.0f);
  const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(fixture.searcher));
  const std::unique_ptr<Scorer> scorer = weight->scorer(fixture.searcher.segment_reader(0), 1.0f);
  for (DocId doc = scorer->doc(); doc != TERMINATED; doc = scorer->advance()) EXPECT_EQ(scorer->score(), 6.0f);
  // The boost passed to the scorer multiplies with both nested ones: 0.5 x 2 x 3 = 3, where 1.0
  // gave 6 above.
  EXPECT_EQ(weight->scorer(fixture.searcher.segment_reader(0), 0.5f)->score(), 3.0f);

  const Explanation explanation = query.explain(fixture.searcher, {0, 1});
  EXPECT_EQ(explanation.description(), "Boost x2 of ...");
  EXPECT_EQ(explanation.value(), 6.0f);
  ASSERT_TRUE(explanation.details());
  // A reference into the outer explanation, which has to outlive it. Each level's value includes
  // the boosts inside it: 6, then 3, then 1.
  const Explanation& inner = explanation.details()->at(0);
  EXPECT_EQ(inner.description(), "Boost x3 of ...");
  EXPECT_EQ(inner.value(), 3.0f);
  Explanation all("AllQuery", 1.0f);
  EXPECT_EQ(inner.details()->at(0), all);
}

TEST(BoostQueryTest, DisabledScoringBuildsTheInnerWeightAlone) {
  OneSegment fixture(3);
  const BoostQuery query(std::make_unique<AllQuery>(), 4.0f);
  std::unique_ptr<Weight> disabled = query.weight(EnableScoring::disabled_from_searcher(fixture.searcher));
  // Without scoring a boost has no effect, so the query returns the inner query's weight without
  // wrapping it.
  EXPECT_NE(dynamic_cast<AllWeight*>(disabled.get()), nullptr);
  std::unique_ptr<Weight> enabled = query.weight(EnableScoring::enabled_from_searcher(fixture.searcher));
  EXPECT_NE(dynamic_cast<BoostWeight*>(enabled.get()), nullptr);

  std::unique_ptr<Query> copy = query.clone();
  EXPECT_EQ(copy->debug_format(), query.debug_format());
  // A downcast to the wrong type returns null and leaves the pointer's object in place, so the
  // same pointer can be tried again; a successful one empties it.
  EXPECT_EQ(downcast<AllQuery>(copy), nullptr);
  ASSERT_NE(copy, nullptr);
  const std::unique_ptr<BoostQuery> boost = downcast<BoostQuery>(copy);
  ASSERT_NE(boost, nullptr);
  EXPECT_EQ(boost->boost(), 4.0f);
  EXPECT_EQ(copy, nullptr);
}

// The text has the fewest digits that still identify the float and is written without an exponent.
// The smallest positive float, about 1.4e-45, therefore prints as a single 1 in the 45th decimal
// place.
TEST(BoostQueryTest, BoostsAreWrittenAsShortestDecimals) {
  const struct {
    float boost;
    const char* text;
  } cases[] = {{2.0f, "2"},    {0.5f, "0.5"},        {0.1f, "0.1"},           {1.5f, "1.5"},
               {3e10f, "30000000000"}, {1e-7f, "0.0000001"}, {-0.25f, "-0.25"}, {16777216.0f, "16777216"},
               {0.0f, "0"},    {123.456f, "123.456"},  {1e-45f, "0.000000000000000000000000000000000000000000001"}};
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.boost), c.text);
}

TEST(ScorerTest, DowncastTakesOverOnlyTheRightKind) {
  std::unique_ptr<Scorer> scorer = std::make_unique<AllScorer>(5, 1.0f);
  EXPECT_EQ(downcast<EmptyScorer>(scorer), nullptr);
  ASSERT_NE(scorer, nullptr);
  std::unique_ptr<AllScorer> all = downcast<AllScorer>(scorer);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->size_hint(), 5u);
  EXPECT_EQ(scorer, nullptr);
}

}  // namespace
}  // namespace kerrix
