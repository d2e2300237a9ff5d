/*
 * Checks reciprocal rank fusion of a vector list and a full-text list, and the vector-only ranking
 * that takes its place when there is no text list. Each hit contributes 1 / (k + position + 1)
 * from its zero-based position, terms for the same chunk are summed, and the result is sorted by
 * that sum with ties in first-seen order. Many comparisons are exact, so the order of the float
 * operations is part of what is tested.
 */
#include "search/rrf_fusion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexdig::search {
namespace {

using ::testing::ElementsAre;

// Sets only the id and score; the place in the list supplies the rank.
std::vector<vectordb::VectorHit> vector_hits(std::initializer_list<std::pair<std::uint32_t, float>> ids_and_scores) {
  std::vector<vectordb::VectorHit> hits;
  for (auto [id, score] : ids_and_scores) hits.push_back(vectordb::VectorHit{.chunk_id = id, .score = score});
  return hits;
}

std::vector<std::uint32_t> ids(const std::vector<FusedResult>& fused) {
  std::vector<std::uint32_t> out;
  for (const FusedResult& result : fused) out.push_back(result.chunk_id);
  return out;
}

TEST(FuseRrfTest, SharedChunkSumsBothTermsAndComesFirst) {
  auto vector = vector_hits({{7, 0.9f}, {3, 0.8f}});
  std::vector<TextHit> text = {{3, 12.5f}, {9, 4.0f}};
  std::vector<FusedResult> fused = fuse_rrf(vector, text, 20.0f);

  ASSERT_EQ(fused.size(), 3u);
  // Chunk 3 gets 1/22 as second vector hit plus 1/21 as first text hit, about 0.093, against at
  // most 0.048 for a chunk found in one list. The whole struct is compared, so the sum must match
  // exactly.
  EXPECT_EQ(fused[0], (FusedResult{.chunk_id = 3,
                                   .vector_rank = 2,
                                   .fts_rank = 1,
                                   .vector_score = 0.8f,
                                   .fts_score = 12.5f,
                                   .rrf_score = 1.0f / 22.0f + 1.0f / 21.0f}));
  // 7 is first of the vector list (1/21), 9 second of the full-text list (1/22).
  EXPECT_THAT(ids(fused), ElementsAre(3u, 7u, 9u));
  EXPECT_EQ(fused[1].rrf_score, 1.0f / 21.0f);
  EXPECT_EQ(fused[2].rrf_score, 1.0f / 22.0f);
  const FusedResult& text_only = fused[2];
  // Fields of a list that did not contain the chunk stay empty rather than zero, so absence can be
  // told from a low score.
  EXPECT_FALSE(text_only.vector_rank.has_value());
  EXPECT_FALSE(text_only.vector_score.has_value());
  EXPECT_EQ(text_only.fts_rank, 2u);
}

TEST(FuseRrfTest, TermsByConstant) {
  struct Case {
    float k;
    std::vector<float> expected;  // scores of vector positions 0, 1, 2 with no text hits
  };
  const Case cases[] = {
      {20.0f, {1.0f / 21.0f, 1.0f / 22.0f, 1.0f / 23.0f}},
      {0.0f, {1.0f, 0.5f, 1.0f / 3.0f}},
      {60.0f, {1.0f / 61.0f, 1.0f / 62.0f, 1.0f / 63.0f}},
  };
  for (const Case& c : cases) {
    // All hit scores are 0, which shows that the fused score depends on position alone.
    std::vector<FusedResult> fused = fuse_rrf(vector_hits({{1, 0}, {2, 0}, {3, 0}}), {}, c.k);
    ASSERT_EQ(fused.size(), 3u) << c.k;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(fused[i].rrf_score, c.expected[i]) << "k " << c.k << " position " << i;
      EXPECT_EQ(fused[i].vector_rank, i + 1);
    }
  }
}

TEST(FuseRrfTest, VectorTermIsAddedFirstInF32) {
  // Same chunk at vector position 4 and text position 0: (1/25 + 1/21) in f32, that order.
  auto vector = vector_hits({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}});
  std::vector<TextHit> text = {{5, 1.0f}};
  std::vector<FusedResult> fused = fuse_rrf(vector, text, 20.0f);
  // Repeats the arithmetic in float: k plus position first, then plus 1, each term added to a
  // running sum from zero. Another grouping or double precision could change the last bit and fail
  // the exact comparison.
  float expected = 0.0f;
  expected += 1.0f / ((20.0f + 4.0f) + 1.0f);
  expected += 1.0f / ((20.0f + 0.0f) + 1.0f);
  EXPECT_EQ(fused[0].chunk_id, 5u);
  EXPECT_EQ(fused[0].rrf_score, expected);
}

TEST(FuseRrfTest, EqualScoresKeepFirstSeenOrder) {
  // First of the vector list and first of the full-text list both score 1/21.
  std::vector<TextHit> text = {{9, 3.0f}};
  EXPECT_THAT(ids(fuse_rrf(vector_hits({{7, 0.5f}}), text, 20.0f)), ElementsAre(7u, 9u));
  std::vector<TextHit> both = {{2, 1.0f}, {1, 1.0f}};
  // Chunk 1 sums 1/21 + 1/22 and chunk 2 the same terms swapped, so they tie and the vector list's
  // order decides.
  EXPECT_THAT(ids(fuse_rrf(vector_hits({{1, 0}, {2, 0}}), both, 20.0f)), ElementsAre(1u, 2u));
}

TEST(FuseRrfTest, EmptyInputsAndDuplicateIds) {
  EXPECT_TRUE(fuse_rrf({}, {}, 20.0f).empty());
  std::vector<TextHit> text = {{4, 2.0f}, {4, 1.0f}};
  // With k = 0 the two positions of chunk 4 add 1/1 + 1/2 = 1.5 in a single result.
  std::vector<FusedResult> fused = fuse_rrf({}, text, 0.0f);
  ASSERT_EQ(fused.size(), 1u);
  EXPECT_EQ(fused[0].rrf_score, 1.5f);
  EXPECT_EQ(fused[0].fts_rank, 2u);  // the later position is recorded
}

TEST(FuseRrfTest, OddConstantsNeverBreakTheSort) {
  // k = -1 makes position 0 infinite, which sorts first.
  std::vector<FusedResult> fused = fuse_rrf(vector_hits({{1, 0}, {2, 0}}), {}, -1.0f);
  // Position 0 divides by -1 + 0 + 1 = 0 and becomes infinite, while position 1 gets 1/1.
  EXPECT_THAT(ids(fused), ElementsAre(1u, 2u));
  EXPECT_TRUE(std::isinf(fused[0].rrf_score));
  // k = NaN makes every score NaN: the list keeps its first-seen order.
  std::vector<TextHit> text = {{9, 1.0f}, {1, 1.0f}};
  fused = fuse_rrf(vector_hits({{1, 0}, {2, 0}, {3, 0}}), text, std::numeric_limits<float>::quiet_NaN());
  // Vector hits are taken in first, so 1, 2 and 3 lead; of the text hits only 9 is new.
  EXPECT_THAT(ids(fused), ElementsAre(1u, 2u, 3u, 9u));
  for (const FusedResult& result : fused) EXPECT_TRUE(std::isnan(result.rrf_score));
}

TEST(RankVectorOnlyTest, KeepsOrderAndUsesVectorScores) {
  // The 0.85 after the 0.8 is deliberately out of order: the list is not sorted again, and each
  // vector score is copied into rrf_score.
  std::vector<FusedResult> ranked = rank_vector_only(vector_hits({{5, 0.9f}, {6, 0.8f}, {7, 0.85f}}));
  EXPECT_THAT(ids(ranked), ElementsAre(5u, 6u, 7u));
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    EXPECT_EQ(ranked[i].vector_rank, i + 1);
    EXPECT_EQ(ranked[i].rrf_score, *ranked[i].vector_score);
    EXPECT_FALSE(ranked[i].fts_rank.has_value());
  }
  EXPECT_EQ(ranked[2].rrf_score, 0.85f);
}

}  // namespace
}  // namespace vexdig::search
