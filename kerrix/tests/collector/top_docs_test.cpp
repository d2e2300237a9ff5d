/*
 * Checks top-K collection against a plain sort. Segments builds a committed index of given sizes,
 * ScoredDocsWeight supplies the scores, collect() runs the collector on one segment after another
 * and merges the fruits, and best() computes the same answer by sorting everything. Further tests
 * follow the pruning threshold, first as the collector hands it to a weight and then inside
 * TopNComputer, where in these traces it is the best score cut off by a truncation.
 */
#include "kerrix/collector/top_docs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "query/scored_docs.h"
#include "searcher_test_support.h"

namespace kerrix {
namespace {

using testing::CommittedIndex;
using testing::ScoredDoc;
using testing::ScoredDocsWeight;
using Hits = std::vector<TopDocs::Hit>;

// Readers of committed segments of the given sizes; `deleted` applies to the first one.
struct Segments : CommittedIndex {
  // The base is complete before searcher is initialised, so committed() can already add segments
  // and commit them.
  Segments(const std::vector<size_t>& sizes, const std::vector<DocId>& deleted = {}) : searcher(committed(sizes, deleted)) {}
  Searcher searcher;

 private:
  Searcher committed(const std::vector<size_t>& sizes, const std::vector<DocId>& deleted) const {
    std::vector<Segment> segments;
    for (size_t size : sizes) {
      const Segment segment = add_segment(size);
      // The list is empty only on the first turn, which limits the deletion to segment 0.
      segments.push_back(segments.empty() && !deleted.empty() ? delete_documents(segment, deleted, 3) : segment);
    }
    commit(segments, 3);
    return manual_reader().searcher();
  }
};

// Collects `weights[i]` on segment i and merges.
Hits collect(const TopDocs& top, const Searcher& searcher, const std::vector<ScoredDocsWeight>& weights) {
  std::vector<TopDocs::Fruit> fruits;
  for (uint32_t ord = 0; ord < weights.size(); ++ord) {
    // The index of the weight doubles as the segment ordinal, as in best(), so the addresses can
    // be compared.
    fruits.push_back(top.collect_segment(weights[ord], ord, searcher.segment_reader(ord)));
  }
  return top.merge_fruits(std::move(fruits));
}

// Docs 0..count-1 with pseudo-random distinct scores.
std::vector<ScoredDoc> distinct_scores(size_t count, uint32_t seed) {
  std::vector<ScoredDoc> docs;
  // Distinct because 100,003 is prime and larger than any count used here, so no two docs share a
  // remainder. With seed 1, doc 0 scores 1, doc 1 scores 7,920 and doc 13 wraps round to 2,945.
  for (uint32_t doc = 0; doc < count; ++doc) docs.push_back({doc, static_cast<Score>((doc * 7919u + seed) % 100'003u)});
  return docs;
}

// The expected result: every (score, address) sorted best first, cut to [offset, offset + limit).
Hits best(const std::vector<std::vector<ScoredDoc>>& segments, size_t limit, size_t offset) {
  Hits all;
  for (uint32_t ord = 0; ord < segments.size(); ++ord) {
    for (const ScoredDoc& entry : segments[ord]) all.emplace_back(entry.score, DocAddress{ord, entry.doc});
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    // On equal scores the lower address comes first.
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  // Needed before the erase, which would otherwise run past the end.
  if (offset >= all.size()) return {};
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(offset));
  if (all.size() > limit) all.resize(limit);
  return all;
}

TEST(TopDocsTest, KeepsTheBestAcrossSegments) {
  Segments fixture({500, 300, 1});
  const std::vector<std::vector<ScoredDoc>> scores = {distinct_scores(500, 1), distinct_scores(300, 2),
                                                      distinct_scores(1, 3)};
  const std::vector<ScoredDocsWeight> weights(scores.begin(), scores.end());
  // The segments hold 801 documents in all: offset 799 leaves two hits, offset 801 none, and limit
  // 1000 returns everything.
  const struct {
    size_t limit;
    size_t offset;
  } cases[] = {{200, 0}, {1, 0}, {10, 5}, {1000, 0}, {5, 799}, {5, 801}, {0, 0}, {0, 3}, {200, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(collect(TopDocs(c.limit, c.offset), fixture.searcher, weights), best(scores, c.limit, c.offset))
        << c.limit << " " << c.offset;
  }
  // One segment alone: its own 200 best.
  const Hits single = TopDocs(200, 0).collect_segment(weights[0], 0, fixture.searcher.segment_reader(0));
  EXPECT_EQ(single, best({scores[0]}, 200, 0));
}

TEST(TopDocsTest, EqualScoresComeInAddressOrder) {
  Segments fixture({70, 70});
  std::vector<ScoredDoc> flat;
  // Docs 0, 3 and so on up to 69 score 2.0, which makes 24 in a segment and 48 in both. Limit 47
  // stops one short of that group's end, 48 takes exactly the group, and 30 cuts into the second
  // segment's share of it.
  for (DocId doc = 0; doc < 70; ++doc) flat.push_back({doc, doc % 3 == 0 ? 2.0f : 1.0f});
  const std::vector<ScoredDocsWeight> weights = {ScoredDocsWeight(flat), ScoredDocsWeight(flat)};
  for (size_t limit : {1u, 5u, 30u, 47u, 48u, 140u}) {
    EXPECT_EQ(collect(TopDocs(limit, 0), fixture.searcher, weights), best({flat, flat}, limit, 0)) << limit;
  }
}

// Records the thresholds that the collector hands back.
class RecordingWeight final : public Weight {
 public:
  explicit RecordingWeight(std::vector<ScoredDoc> docs) : inner_(std::move(docs)) {}
  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override {
    return inner_.scorer(reader, boost);
  }
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override {
    return inner_.explain(reader, doc);
  }
  void for_each_pruning(Score threshold, const SegmentReader& reader, const PruningCallback& callback) const override {
    inner_.for_each_pruning(threshold, reader, [&](DocId doc, Score score) {
      const Score next = callback(doc, score);
      // The value goes on to the inner weight unchanged, so recording does not alter the pruning.
      thresholds.emplace_back(doc, next);
      return next;
    });
  }
  // Mutable because for_each_pruning() is const.
  mutable std::vector<std::pair<DocId, Score>> thresholds;

 private:
  ScoredDocsWeight inner_;
};

TEST(TopDocsTest, DeletedDocumentsNeverEnterNorMoveTheThreshold) {
  Segments fixture({6}, {1, 4});
  // The deleted docs 1 and 4 have the best scores, so letting one in would show in the hit and in
  // the thresholds.
  const RecordingWeight weight({{0, 1.0f}, {1, 9.0f}, {2, 2.0f}, {3, 3.0f}, {4, 8.0f}, {5, 4.0f}});
  const Hits hits = TopDocs(1, 0).collect_segment(weight, 0, fixture.searcher.segment_reader(0));
  EXPECT_EQ(hits, (Hits{{4.0f, {0, 5}}}));
  // Capacity 2: the first truncation comes at doc 3 (the worse of docs 0 and 2 is dropped).
  const std::vector<std::pair<DocId, Score>> expected = {
      {0, kLowestScore}, {1, kLowestScore}, {2, kLowestScore}, {3, 1.0f}, {4, 1.0f}, {5, 2.0f}};
  // Doc 5 brings the second truncation: of 2.0 and 3.0 the lower is cut and becomes the threshold.
  EXPECT_EQ(weight.thresholds, expected);
}

TEST(TopNComputerTest, TruncationAndTheRisingThreshold) {
  TopNComputer<DocId> top(1);
  top.push(1.0f, 1);
  top.push(2.0f, 2);
  // Two entries fit before anything is cut, so there is no threshold yet.
  EXPECT_EQ(top.threshold(), std::nullopt);
  top.push(3.0f, 3);  // full: truncates to the best one
  EXPECT_EQ(top.threshold(), std::optional<Score>(1.0f));
  top.push(1.0f, 4);  // equal to the threshold: appended after a truncation to docs 3
  // The truncation cut 2.0 to make room.
  EXPECT_EQ(top.threshold(), std::optional<Score>(2.0f));
  top.push(0.5f, 5);  // below: dropped
  top.push(2.5f, 6);  // full: the dropped doc 4 does not lower the threshold
  EXPECT_EQ(top.threshold(), std::optional<Score>(2.0f));
  top.push(1.5f, 7);  // below: dropped
  const auto sorted = std::move(top).into_sorted_vec();
  ASSERT_EQ(sorted.size(), 1u);
  EXPECT_EQ(sorted[0].doc, 3u);
  EXPECT_EQ(sorted[0].score, 3.0f);
}

TEST(TopNComputerTest, ZeroKeepsNothing) {
  TopNComputer<DocId> top(0);
  top.push(1.0f, 1);
  top.push(5.0f, 2);
  top.push(3.0f, 3);
  // With a limit of 0 even the best entry is cut, so 5.0 itself becomes the threshold.
  EXPECT_EQ(top.threshold(), std::optional<Score>(5.0f));
  EXPECT_TRUE(std::move(top).into_sorted_vec().empty());
}

TEST(TopNComputerTest, NanScoresSortAfterEveryNumber) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  TopNComputer<DocAddress> top(6);
  // Bounded: 200 pushes, truncating many times with NaN entries inside the buffer.
  for (uint32_t i = 0; i < 200; ++i) {
    const Score score = i % 3 == 0 ? nan : i % 7 == 0 ? -inf : static_cast<Score>(i % 11);
    top.push(score, DocAddress{i % 2, i});
  }
  // Must still get in after many truncations with NaN in the buffer.
  top.push(inf, DocAddress{5, 5});
  const auto sorted = std::move(top).into_sorted_vec();
  ASSERT_EQ(sorted.size(), 6u);
  EXPECT_EQ(sorted[0].score, inf);
  for (size_t i = 1; i < sorted.size(); ++i) {
    // There are far more than six numbers among the pushes, so no NaN may take a place.
    EXPECT_FALSE(std::isnan(sorted[i].score));
    EXPECT_GE(sorted[i - 1].score, sorted[i].score);
  }

  TopNComputer<DocId> mixed(10);
  for (DocId doc : {4u, 1u, 3u}) mixed.push(nan, doc);
  mixed.push(0.0f, 9);
  mixed.push(-1.0f, 8);
  const auto order = std::move(mixed).into_sorted_vec();
  std::vector<DocId> docs;
  for (const auto& entry : order) docs.push_back(entry.doc);
  // Numbers come first, then the NaN entries by ascending doc.
  EXPECT_EQ(docs, (std::vector<DocId>{9, 8, 1, 3, 4}));
}

}  // namespace
}  // namespace kerrix
