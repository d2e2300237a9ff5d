/*
 * Checks how cross-encoder logits and fusion scores are blended into one ranking. The blend tests
 * call the static NeuralReranker::blend on hand-made results, so they need no model, and cover
 * ties, score ranges and NaN. The fixture tests load the model from the local cache, compare
 * rerank() with the same formula applied to raw logits, and check the load messages and the
 * refusal of lists of different length. Loading prints to standard output, which the fixture tests
 * capture.
 */
#include "rerank/neural_reranker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "common/error.h"
#include "common/quiet_mode.h"
#include "test_support/scoped_env.h"
#include "test_paths.h"

namespace vexdig {
namespace {

using corvane::RerankResult;
using test_support::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::FloatNear;

// Maps a logit into 0 to 1, with 0 giving 0.5, so that expected scores can be written from logits.
float sigmoid(float logit) {
  return 1.0f / (1.0f + std::exp(-logit));
}

// Cross-encoder results in the order the package gives them (highest logit first).
std::vector<RerankResult> results(std::initializer_list<std::pair<std::size_t, float>> index_and_logit) {
  std::vector<RerankResult> out;
  for (const auto& [index, logit] : index_and_logit) out.push_back(RerankResult{std::nullopt, logit, index});
  return out;
}

std::vector<std::size_t> order(const std::vector<RerankedDocument>& documents) {
  std::vector<std::size_t> indexes;
  for (const RerankedDocument& document : documents) indexes.push_back(document.index);
  return indexes;
}

// A blended score is 0.575 * sigmoid(logit) + 0.425 * normalised fusion, where the lowest fusion
// score maps to 0 and the highest to 1. With logits 0 and fusion {0.2, 0.4}, document 1 gets
// 0.2875 + 0.425 = 0.7125 and document 0 only 0.2875. When all fusion scores are equal, they
// normalise to 0 and add nothing.
TEST(RerankBlendTest, Table) {
  struct Case {
    const char* name;
    std::vector<RerankResult> model;
    std::vector<float> fusion;
    std::vector<RerankedDocument> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"single document", results({{0, 1.5f}}), {0.3f}, {{0, sigmoid(1.5f) * 0.575f}}},
      {"equal fusion scores: the cross-encoder alone decides",
       results({{2, 3.0f}, {0, 1.0f}, {1, -1.0f}}),
       {0.5f, 0.5f, 0.5f},
       {{2, sigmoid(3.0f) * 0.575f}, {0, sigmoid(1.0f) * 0.575f}, {1, sigmoid(-1.0f) * 0.575f}}},
      {"equal logits: the higher fusion score wins",
       results({{0, 0.0f}, {1, 0.0f}}),
       {0.2f, 0.4f},
       {{1, 0.7125f}, {0, 0.2875f}}},
      {"top fusion score beats a very high logit with the lowest fusion score",
       results({{0, 20.0f}, {1, 0.0f}}),
       {0.1f, 0.9f},
       {{1, 0.7125f}, {0, 0.575f}}},
      {"equal blended scores keep the cross-encoder's order",
       results({{1, 0.0f}, {0, 0.0f}}),
       {0.7f, 0.7f},
       {{1, 0.2875f}, {0, 0.2875f}}},
      {"a NaN fusion score is skipped by min and max",
       results({{0, 0.0f}, {1, 0.0f}, {2, 0.0f}}),
       {0.0f, nan, 1.0f},
       {{2, 0.7125f}, {0, 0.2875f}, {1, nan}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RerankedDocument> blended = NeuralReranker::blend(c.model, c.fusion);
    ASSERT_EQ(blended.size(), c.expected.size());
    for (std::size_t i = 0; i < blended.size(); ++i) {
      EXPECT_EQ(blended[i].index, c.expected[i].index) << i;
      // NaN never compares equal or near to itself, so those rows need a check of their own.
      if (std::isnan(c.expected[i].score)) {
        EXPECT_TRUE(std::isnan(blended[i].score)) << i;
      } else {
        EXPECT_THAT(blended[i].score, FloatNear(c.expected[i].score, 1e-6f)) << i;
      }
    }
  }
}

// NaN breaks the strict ordering that a sort with a plain greater-than needs, so the blend has to
// order such scores without losing its place.
TEST(RerankBlendTest, NanScoresNeverLoseOrDuplicateDocuments) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<RerankResult> model;
  std::vector<float> fusion;
  for (std::size_t i = 0; i < 50; ++i) {
    // Every third logit and every fifth fusion score is NaN, so documents 0, 15, 30 and 45 have
    // both.
    model.push_back(RerankResult{std::nullopt, i % 3 == 0 ? nan : static_cast<float>(50 - i), i});
    fusion.push_back(i % 5 == 0 ? nan : static_cast<float>(i % 7));
  }
  const std::vector<RerankedDocument> blended = NeuralReranker::blend(model, fusion);
  std::vector<std::size_t> indexes = order(blended);
  // Once sorted, position i must hold index i, and a repeated index would break that.
  std::sort(indexes.begin(), indexes.end());
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(indexes[i], i);

  // All fusion scores NaN: the range falls back to its floor, every blend is NaN.
  const auto all_nan = NeuralReranker::blend(results({{0, 1.0f}, {1, 0.0f}}), std::vector<float>{nan, nan});
  EXPECT_THAT(order(all_nan), ElementsAre(0, 1));
}

// The fixture model cache holds the reranker; nothing may reach the network.
class FixtureRerankerTest : public ::testing::Test {
 protected:
  // As a fixture member it is built before each test body, so create() already runs with the cache
  // variable in place.
  ScopedEnv cache{"CORVANE_CACHE_DIR", CORVANE_MODEL_CACHE};
};

TEST_F(FixtureRerankerTest, LoadLinesAndQuiet) {
  ::testing::internal::CaptureStdout();
  const NeuralReranker reranker = NeuralReranker::create();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Loading reranker model: jinaai/jina-reranker-v1-turbo-en\nReranker model loaded successfully!\n");
  EXPECT_EQ(reranker.model_name(), "jinaai/jina-reranker-v1-turbo-en");

  QUIET_MODE = true;
  ::testing::internal::CaptureStdout();
  (void)NeuralReranker::create();
  // The flag is global, so it is put back before the check; later tests in the process see the
  // normal setting.
  QUIET_MODE = false;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(FixtureRerankerTest, BlendsTheCrossEncoderWithTheFusionScores) {
  ::testing::internal::CaptureStdout();
  const NeuralReranker reranker = NeuralReranker::create();
  (void)::testing::internal::GetCapturedStdout();
  const std::vector<std::string> documents = {
      "struct HttpServer { port } fn listen",
      "fn parse_config(path) reads the config file",
      "def compute_distance(a, b): return vector norm",
  };
  // Equal fusion scores: the document sharing the query's words comes first.
  const auto equal = reranker.rerank("parse config file", documents, std::vector<float>{0.03f, 0.03f, 0.03f});
  ASSERT_EQ(equal.size(), 3u);
  EXPECT_EQ(equal[0].index, 1u);
  // Equal fusion scores add nothing, and a sigmoid is at most 1, which leaves 0.575 as the
  // ceiling.
  EXPECT_LE(equal[0].score, 0.575f);

  // Every score is the blend of the raw logit with the normalised fusion score.
  corvane::RerankInitOptions options;
  options.cache_dir = CORVANE_MODEL_CACHE;
  options.show_download_progress = false;
  // A second reranker is opened directly on the package to get the unblended logits.
  const auto raw = corvane::TextRerank::try_new(std::move(options)).rerank("parse config file", documents, false);
  const std::vector<float> fusion = {0.9f, 0.0f, 0.45f};
  // Min is 0 and max is 0.9, so 0.45 becomes 0.45 / 0.9 = 0.5.
  const std::vector<float> normalised = {1.0f, 0.0f, 0.5f};
  const auto blended = reranker.rerank("parse config file", documents, fusion);
  ASSERT_EQ(blended.size(), 3u);
  for (std::size_t rank = 0; rank < 3; ++rank) {
    const std::size_t index = blended[rank].index;
    // The raw results are ranked by logit and the blended ones by blend, so the two are matched by
    // document index, not by position.
    const auto logit = std::find_if(raw.begin(), raw.end(), [&](const auto& r) { return r.index == index; })->score;
    EXPECT_THAT(blended[rank].score, FloatNear(sigmoid(logit) * 0.575f + normalised[index] * 0.425f, 1e-6f));
    if (rank > 0) {
      EXPECT_GE(blended[rank - 1].score, blended[rank].score);
    }
  }
  // No documents gives an empty result even though one score is passed; the empty case wins over
  // the length check tested below.
  EXPECT_TRUE(reranker.rerank("q", {}, std::vector<float>{1.0f}).empty());
}

TEST_F(FixtureRerankerTest, MismatchedListsAreRefused) {
  ::testing::internal::CaptureStdout();
  const NeuralReranker reranker = NeuralReranker::create();
  (void)::testing::internal::GetCapturedStdout();
  const std::vector<std::string> documents = {"a", "b"};
  try {
    (void)reranker.rerank("q", documents, std::vector<float>{1.0f});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Documents and RRF scores must have same length");
  }
}

}  // namespace
}  // namespace vexdig
