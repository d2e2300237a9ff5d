/*
 * Checks the union and intersection scorers against plain set arithmetic. Random sorted lists
 * become child scorers, a map built from the same lists holds the expected documents and scores,
 * and one walker drives scorer and map through the same moves. Hand-made cases then pin what
 * random data would seldom show, such as the order in which floats are added, empty children and
 * counting after partial use. The random engines have fixed seeds, so a failing round can be
 * repeated with the same standard library.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "kerrix/query/all_query.h"
#include "kerrix/query/intersection.h"
#include "kerrix/query/union.h"
#include "scored_docs.h"

namespace kerrix {
namespace {

using testing::ScoredDoc;
using testing::ScoredDocsScorer;
using Boxed = std::unique_ptr<Scorer>;
using SummingUnion = Union<Boxed, SummingAccumulator>;

// Child i scores (i + 1) / 2 on each of its documents, so that sums are exact in any order.
std::vector<Boxed> scorers_of(const std::vector<std::vector<DocId>>& lists) {
  std::vector<Boxed> scorers;
  for (size_t i = 0; i < lists.size(); ++i) {
    std::vector<ScoredDoc> docs;
    for (DocId doc : lists[i]) docs.push_back({doc, static_cast<float>(i + 1) * 0.5f});
    scorers.push_back(std::make_unique<ScoredDocsScorer>(std::move(docs)));
  }
  return scorers;
}

Boxed scorer_of(std::vector<ScoredDoc> docs) { return std::make_unique<ScoredDocsScorer>(std::move(docs)); }

// 2 to 6 sorted lists of random ids below 200,000, one holding 3 and another 10,000.
std::vector<std::vector<DocId>> random_lists(std::mt19937& random) {
  // At least two lists are needed, because the fixed documents below go into lists[0] and
  // lists[1].
  const size_t count = std::uniform_int_distribution<size_t>(2, 6)(random);
  std::vector<std::vector<DocId>> lists(count);
  for (auto& list : lists) {
    const size_t len = std::uniform_int_distribution<size_t>(0, 3000)(random);
    // Each list draws its own span, so some come out dense and others sparse. The set drops
    // repeated draws, so a list can be shorter than len; with a span of 1 it holds at most
    // document 0.
    const DocId span = std::uniform_int_distribution<DocId>(1, 200'000)(random);
    std::set<DocId> docs;
    for (size_t i = 0; i < len; ++i) docs.insert(std::uniform_int_distribution<DocId>(0, span - 1)(random));
    list.assign(docs.begin(), docs.end());
  }
  auto with = [](std::vector<DocId>& list, DocId doc) {
    // Inserting at the lower bound keeps the list sorted, and unique then drops the document if it
    // was there already.
    list.insert(std::lower_bound(list.begin(), list.end(), doc), doc);
    list.erase(std::unique(list.begin(), list.end()), list.end());
  };
  // These two documents keep the first two lists from being empty, so the union of the lists
  // always has documents; the counting test subtracts 1 from its size and relies on this.
  with(lists[0], 3);
  with(lists[1], 10'000);
  return lists;
}

// Walks `docs` and the expected (doc, score) map with the same random advances and seeks.
void expect_same_walk(Scorer& docs, const std::map<DocId, Score>& expected, std::mt19937& random) {
  // Throughout the walk, next points at the entry the scorer should be on, and the end of the map
  // stands for TERMINATED.
  auto next = expected.begin();
  ASSERT_EQ(docs.doc(), next == expected.end() ? TERMINATED : next->first);
  for (int step = 0; step < 5000 && next != expected.end(); ++step) {
    // Scores are compared without a tolerance, so the expected sums must come out exactly as the
    // scorer's own additions do.
    ASSERT_EQ(docs.score(), next->second) << "doc " << next->first;
    if (std::bernoulli_distribution(0.5)(random)) {
      ++next;
      ASSERT_EQ(docs.advance(), next == expected.end() ? TERMINATED : next->first);
    } else {
      // Targets behind, inside the current window and far beyond.
      const DocId target = std::max<DocId>(next->first, 5) - 5 + std::uniform_int_distribution<DocId>(0, step % 3 == 0 ? 20'000 : 300)(random);
      // A target at or behind the current document must leave the scorer in place, so only a
      // larger one moves the iterator. On document 100 a draw of 2 gives target 97, and the seek
      // still answers 100. Raising the document to at least 5 before subtracting 5 keeps the
      // unsigned value from wrapping: document 3 starts from 0.
      if (target > next->first) next = expected.lower_bound(target);
      ASSERT_EQ(docs.seek(target), next == expected.end() ? TERMINATED : next->first) << "seek " << target;
    }
  }
}

TEST(UnionTest, MatchesTheSetUnionUnderAdvancesAndSeeks) {
  std::mt19937 random(3);
  for (int round = 0; round < 40; ++round) {
    const std::vector<std::vector<DocId>> lists = random_lists(random);
    std::map<DocId, Score> expected;
    for (size_t i = 0; i < lists.size(); ++i) {
      for (DocId doc : lists[i]) expected[doc] += static_cast<float>(i + 1) * 0.5f;
    }
    SummingUnion any = SummingUnion::build(scorers_of(lists));
    expect_same_walk(any, expected, random);
    // The documents stay the same for the unit accumulator; only the expected score becomes 1,
    // even where several children match.
    for (auto& [doc, score] : expected) score = 1.0f;
    Union<Boxed, UnitAccumulator> unit = Union<Boxed, UnitAccumulator>::build(scorers_of(lists));
    expect_same_walk(unit, expected, random);
  }
}

TEST(UnionTest, WindowsStartAtTheSmallestChildDocument) {
  SummingUnion any = SummingUnion::build(scorers_of({{3}, {10'000}}));
  EXPECT_EQ(any.doc(), 3u);
  EXPECT_EQ(any.advance(), 10'000u);
  // Only the second child holds 10,000, so the score is its (1 + 1) * 0.5 = 1, with nothing
  // carried over from the 0.5 of document 3.
  EXPECT_EQ(any.score(), 1.0f);
  EXPECT_EQ(any.advance(), TERMINATED);
  // Advancing a union that has already ended must keep answering TERMINATED.
  EXPECT_EQ(any.advance(), TERMINATED);
}

TEST(UnionTest, WithoutLiveChildrenItIsTerminated) {
  // No children at all and children that are all empty must behave alike.
  for (auto lists : {std::vector<std::vector<DocId>>{}, std::vector<std::vector<DocId>>{{}, {}}}) {
    SummingUnion any = SummingUnion::build(scorers_of(lists));
    EXPECT_EQ(any.doc(), TERMINATED);
    EXPECT_EQ(any.size_hint(), 0u);
    EXPECT_EQ(any.count_including_deleted(), 0u);
  }
}

TEST(UnionTest, CountIncludingDeletedCountsTheRestAndUsesTheUnionUp) {
  std::mt19937 random(8);
  for (int round = 0; round < 10; ++round) {
    const std::vector<std::vector<DocId>> lists = random_lists(random);
    std::set<DocId> all;
    for (const auto& list : lists) all.insert(list.begin(), list.end());
    // At most size - 1 advances leave the union on a live document, which the count includes: with
    // 10 documents and 4 advances, 6 are left.
    const size_t advances = std::uniform_int_distribution<size_t>(0, all.size() - 1)(random);
    SummingUnion any = SummingUnion::build(scorers_of(lists));
    for (size_t i = 0; i < advances; ++i) any.advance();
    EXPECT_EQ(any.count_including_deleted(), all.size() - advances);
    EXPECT_EQ(any.advance(), TERMINATED);
  }
}

TEST(UnionTest, ScoresAddInChildOrderAsRemovalsLeaveIt) {
  const float big = 1e8f;
  // 1e8 + 1 loses the 1. On doc 5 the first child runs out at once and the last takes its
  // place before the second: (1e8 - 1e8) + 1.
  std::vector<Boxed> three;
  three.push_back(scorer_of({{5, big}}));
  three.push_back(scorer_of({{5, 1.0f}}));
  three.push_back(scorer_of({{5, -big}}));
  // Adding in plain child order would give (1e8 + 1) - 1e8 = 0, so a result of 1 shows that the
  // last child moved up.
  EXPECT_EQ(SummingUnion::build(std::move(three)).score(), 1.0f);
  // After the first window the order is (d, b, c); on doc 20,000 each child runs out in
  // turn and the last one moves up: d, c, b, so (-1e8 + 1) + 1e8 = 0.
  std::vector<Boxed> four;
  // This child ends at document 5, and its removal is what brings the last child to the front
  // before document 20,000 is scored. The zero scores keep document 5 out of the rounding.
  four.push_back(scorer_of({{5, 0.0f}}));
  four.push_back(scorer_of({{5, 0.0f}, {20'000, big}}));
  four.push_back(scorer_of({{5, 0.0f}, {20'000, 1.0f}}));
  four.push_back(scorer_of({{5, 0.0f}, {20'000, -big}}));
  SummingUnion swapped = SummingUnion::build(std::move(four));
  EXPECT_EQ(swapped.advance(), 20'000u);
  // Had the order gone back to (b, c, d) after document 5, the same removals would give (1e8 -
  // 1e8) + 1 = 1. The 0 shows that the new order outlasts the first window.
  EXPECT_EQ(swapped.score(), 0.0f);
}

// Two children with scores whose sums round: a seek far ahead answered from the children's
// own seeks, then advances, give the documents and scores bit for bit of a plain walk and
// of the sums, and a count after such a seek counts what the walk still has.
TEST(UnionTest, TwoChildrenSoughtFarAheadMatchThePlainWalk) {
  std::mt19937 random(12);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<DocId>> lists = random_lists(random);
    // The two lists kept are the ones that received 3 and 10,000, so neither is empty.
    lists.resize(2);
    std::vector<std::vector<ScoredDoc>> scored(2);
    for (size_t i = 0; i < 2; ++i) {
      for (DocId doc : lists[i]) scored[i].push_back({doc, std::uniform_real_distribution<float>(-3.0f, 30.0f)(random)});
    }
    // Walking a union uses its children up, so each union below gets fresh scorers over copies of
    // the same scored documents.
    auto children = [&] {
      std::vector<Boxed> two;
      for (const auto& docs : scored) two.push_back(scorer_of(docs));
      return two;
    };
    std::map<DocId, Score> sums;
    for (const auto& docs : scored) {
      // With at most two scores per document, float addition gives the same result in either
      // order, so the order in which children are removed cannot make these sums differ.
      for (const ScoredDoc& entry : docs) sums[entry.doc] += entry.score;
    }
    std::map<DocId, Score> walked;
    SummingUnion plain = SummingUnion::build(children());
    for (DocId doc = plain.doc(); doc != TERMINATED; doc = plain.advance()) walked[doc] = plain.score();
    EXPECT_EQ(walked, sums);
    SummingUnion sought = SummingUnion::build(children());
    expect_same_walk(sought, walked, random);

    SummingUnion counted = SummingUnion::build(children());
    const DocId target = std::uniform_int_distribution<DocId>(5000, 150'000)(random);
    // The expected count takes in the target itself if it is a document. With nothing at or after
    // the target it is 0.
    const auto rest = static_cast<uint32_t>(std::distance(walked.lower_bound(target), walked.end()));
    counted.seek(target);
    EXPECT_EQ(counted.count_including_deleted(), rest);
    EXPECT_EQ(counted.advance(), TERMINATED);
  }
}

// A child whose scores must never be read.
class UnreadableScorer final : public Scorer {
 public:
  explicit UnreadableScorer(std::vector<DocId> docs) : docs_(std::move(docs)) {}
  // The position moves before it is compared, so the first call leaves document 0 of the list
  // behind. Once past the end, further calls still answer TERMINATED. Seeking is left to the base
  // class.
  DocId advance() override { return ++position_ < docs_.size() ? docs_[position_] : TERMINATED; }
  [[nodiscard]] DocId doc() const override { return position_ < docs_.size() ? docs_[position_] : TERMINATED; }
  [[nodiscard]] uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
  // Throwing makes a single read fail the test, where a dummy value could go unnoticed.
  [[nodiscard]] Score score() override { throw std::logic_error("score read"); }

 private:
  std::vector<DocId> docs_;
  size_t position_ = 0;
};

TEST(UnionTest, TheUnitAccumulatorNeverReadsAChildScore) {
  std::vector<Boxed> children;
  children.push_back(std::make_unique<UnreadableScorer>(std::vector<DocId>{1, 5000, 9000}));
  // Document 5000 is in both children, yet it must appear once and with score 1, not 2.
  children.push_back(std::make_unique<UnreadableScorer>(std::vector<DocId>{5000, 70'000}));
  Union<Boxed, UnitAccumulator> unit = Union<Boxed, UnitAccumulator>::build(std::move(children));
  std::vector<DocId> docs;
  for (DocId doc = unit.doc(); doc != TERMINATED; doc = unit.advance()) {
    EXPECT_EQ(unit.score(), 1.0f);
    docs.push_back(doc);
  }
  EXPECT_EQ(docs, (std::vector<DocId>{1, 5000, 9000, 70'000}));
}

TEST(IntersectionTest, MatchesTheSetIntersectionUnderAdvancesAndSeeks) {
  std::mt19937 random(4);
  for (int round = 0; round < 60; ++round) {
    std::vector<std::vector<DocId>> lists = random_lists(random);
    // Dense lists share documents more often.
    for (auto& list : lists) {
      // The step is the same for every list of a round, 1, 2 or 3, so they all share these
      // documents and the intersection is never empty. In rounds with step 3 they share 0, 3, 6
      // and so on below 2000.
      for (DocId doc = 0; doc < 2000; doc += 1 + static_cast<DocId>(round % 3)) list.push_back(doc);
      // The added documents follow larger ids in the list, so it must be sorted again, and unique
      // only drops equal neighbours.
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    std::map<DocId, Score> expected;
    // A common document must be in the first list, so the others need no candidates of their own.
    // Its score sums over all children: with three lists, 0.5 + 1 + 1.5 = 3.
    for (DocId doc : lists[0]) {
      Score score = 0.0f;
      bool everywhere = true;
      for (size_t i = 0; i < lists.size(); ++i) {
        everywhere = everywhere && std::binary_search(lists[i].begin(), lists[i].end(), doc);
        score += static_cast<float>(i + 1) * 0.5f;
      }
      if (everywhere) expected[doc] = score;
    }
    const std::unique_ptr<Scorer> all = intersect_scorers(scorers_of(lists));
    expect_same_walk(*all, expected, random);
  }
}

TEST(IntersectionTest, AChildWithoutDocumentsGivesTheEmptyScorer) {
  const std::unique_ptr<Scorer> none = intersect_scorers(scorers_of({{1, 2, 3}, {}, {2, 3}}));
  EXPECT_NE(dynamic_cast<EmptyScorer*>(none.get()), nullptr);
  // Neither child is empty here, but they share no document, and that too must be noticed while
  // the scorer is being built.
  const std::unique_ptr<Scorer> disjoint = intersect_scorers(scorers_of({{1, 3}, {2, 4}}));
  EXPECT_NE(dynamic_cast<EmptyScorer*>(disjoint.get()), nullptr);
  EXPECT_NE(dynamic_cast<EmptyScorer*>(intersect_scorers({}).get()), nullptr);
}

TEST(IntersectionTest, OneScorerIsReturnedItself) {
  std::vector<Boxed> one = scorers_of({{4, 9}});
  // The raw pointer is taken before the move. Moving a unique_ptr leaves the object at its
  // address, so equal pointers mean that no wrapper was put around it.
  Scorer* const original = one.front().get();
  EXPECT_EQ(intersect_scorers(std::move(one)).get(), original);
}

TEST(IntersectionTest, ScoresLeftPlusRightThenTheOthersInSizeOrder) {
  const float big = 1e8f;
  // Clause order c, a, b; by size hint a (1 doc) < b (2) < c (4): (a + b) + c.
  std::vector<Boxed> children;
  // The documents scoring 0 are there to set the size hints apart; only document 7 is in all three
  // children.
  children.push_back(scorer_of({{7, -big}, {8, 0}, {9, 0}, {10, 0}}));  // c, 4 docs
  children.push_back(scorer_of({{7, big}}));                            // a, 1 doc
  children.push_back(scorer_of({{7, 1.0f}, {8, 0}}));                   // b, 2 docs
  const std::unique_ptr<Scorer> all = intersect_scorers(std::move(children));
  ASSERT_EQ(all->doc(), 7u);
  EXPECT_EQ(all->score(), 0.0f);  // (1e8 + 1) - 1e8; in clause order it would be 1
  // Equal size hints keep clause order: (1e8 + -1e8) + 1 = 1.
  std::vector<Boxed> equal;
  equal.push_back(scorer_of({{7, big}}));
  equal.push_back(scorer_of({{7, -big}}));
  equal.push_back(scorer_of({{7, 1.0f}}));
  EXPECT_EQ(intersect_scorers(std::move(equal))->score(), 1.0f);
}

TEST(IntersectionTest, AnOvershootingThirdChildMovesTheCandidateThroughLeft) {
  const std::unique_ptr<Scorer> all =
      intersect_scorers(scorers_of({{1, 5, 9, 12}, {1, 5, 9, 12, 14}, {1, 9, 10, 12, 15, 16}}));
  EXPECT_EQ(all->doc(), 1u);
  EXPECT_EQ(all->advance(), 9u);
  EXPECT_EQ(all->seek(3), 9u);
  EXPECT_EQ(all->advance(), 12u);
  EXPECT_EQ(all->advance(), TERMINATED);
}

}  // namespace
}  // namespace kerrix
