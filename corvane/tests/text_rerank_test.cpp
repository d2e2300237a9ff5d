// The reranking pass: batching and ordering with a stand-in scorer, reading "logits", and
// full passes over the fixture cross-encoders.
#include "corvane/text_rerank.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "corvane/error.h"
#include "rerank_pipeline.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const fs::path kModelCache = CORVANE_MODEL_CACHE;
const fs::path kTestModelCache = CORVANE_TEST_MODEL_CACHE;

// Reduces ranked results to their input positions, best first, so that a whole ranking can be
// compared at once.
std::vector<std::size_t> indexes(const std::vector<RerankResult>& results) {
  std::vector<std::size_t> order;
  for (const RerankResult& result : results) order.push_back(result.index);
  return order;
}

// Each document's text is its own position, "0", "1" and so on, which lets a scorer that sees only
// one batch tell where a document stood in the whole list.
std::vector<std::string> numbered(std::size_t count) {
  std::vector<std::string> documents;
  for (std::size_t i = 0; i < count; ++i) documents.push_back(std::to_string(i));
  return documents;
}

TEST(RerankPipelineTest, BatchesKeepIndexesIntoTheWholeList) {
  std::vector<std::size_t> batch_sizes;
  // Score of document "k" is k, so the order is the reverse of the input.
  const detail::ScoreBatch score = [&](std::span<const std::string> batch) {
    batch_sizes.push_back(batch.size());
    std::vector<float> scores;
    for (const std::string& document : batch) scores.push_back(std::stof(document));
    return scores;
  };
  const std::vector<RerankResult> results = detail::rerank_in_batches(numbered(300), 256, true, score);
  // 300 documents at a batch size of 256 make one full batch and a remainder of 44.
  EXPECT_THAT(batch_sizes, ElementsAre(256, 44));
  ASSERT_EQ(results.size(), 300u);
  for (std::size_t rank = 0; rank < 300; ++rank) {
    // Rank 0 must hold document 299 and rank 299 document 0. An index counted from the start of
    // its batch would show here: the last document would be reported as 43. Integers this small
    // are exact as floats, so equality is fair.
    const std::size_t index = 299 - rank;
    EXPECT_EQ(results[rank].index, index);
    EXPECT_EQ(results[rank].score, static_cast<float>(index));
    EXPECT_EQ(results[rank].document, std::to_string(index));
  }

  EXPECT_FALSE(detail::rerank_in_batches(numbered(2), 1, false, score)[0].document.has_value());
  EXPECT_TRUE(detail::rerank_in_batches({}, 256, false, score).empty());
  // A batch size of 0 is rejected with an error, while an empty document list, tested just before,
  // is valid and gives an empty result.
  EXPECT_THROW((void)detail::rerank_in_batches(numbered(2), 0, false, score), Error);
}

TEST(RerankPipelineTest, TotalOrderOfFloatsWithStableTies) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Values that an ordinary less-than cannot rank: it is false for every comparison with NaN and
  // treats -0 and +0 as equal. The -0 stands before the +0 in the input, so the expected 7 before
  // 3 shows that the sign decides and not the position.
  const std::vector<float> scores = {0.5f, -nan, 2.0f, -0.0f, nan, 0.5f, -inf, 0.0f, inf, 2.0f};
  const detail::ScoreBatch score = [&](std::span<const std::string> batch) {
    std::vector<float> out;
    for (const std::string& document : batch) out.push_back(scores[std::stoul(document)]);
    return out;
  };
  // A batch size of 3 splits the ten scores into 3, 3, 3 and 1. The equal scores at 2 and 9, and
  // at 0 and 5, then fall into different batches, so their order has to survive the merge.
  const auto results = detail::rerank_in_batches(numbered(scores.size()), 3, false, score);
  // +NaN > +inf > 2 (twice, input order) > 0.5 (twice) > +0 > -0 > -inf > -NaN.
  EXPECT_THAT(indexes(results), ElementsAre(4, 8, 2, 9, 0, 5, 7, 3, 6, 1));
}

TEST(RerankPipelineTest, ScoresAreTheFirstLogitColumn) {
  // Three rows of two columns, stored row by row: the first column is 1, 2, 3, and 10, 20, 30 must
  // be skipped.
  auto data = std::make_shared<std::vector<float>>(std::vector<float>{1, 10, 2, 20, 3, 30});
  detail::ModelOutput other{"other", {3, 2}, "float32", data->data(), data};
  detail::ModelOutput logits{"logits", {3, 2}, "float32", data->data(), data};
  // "other" comes first in the list, so "logits" has to be found by name and not by position.
  EXPECT_THAT(detail::first_logit_column({other, logits}, 3), ElementsAre(1.0f, 2.0f, 3.0f));

  try {
    (void)detail::first_logit_column({other}, 3);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Output does not contain 'logits' key");
  }
  // The data pointer is null, so the element type must be checked before a value is read.
  detail::ModelOutput integers{"logits", {3, 2}, "int64", nullptr, data};
  // 2 by 3 holds six values just as 3 by 2 does, so the total size cannot reveal the mismatch; the
  // row count has to be compared with the 3 documents.
  detail::ModelOutput wrong_rows{"logits", {2, 3}, "float32", data->data(), data};
  for (const auto& bad : {integers, wrong_rows}) {
    try {
      (void)detail::first_logit_column({bad}, 3);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.message(), ::testing::StartsWith("Failed to extract logits tensor: "));
    }
  }
}

class TextRerankPassTest : public ::testing::Test {
 protected:
  static TextRerank load(RerankerModel model, const fs::path& cache) {
    RerankInitOptions options;
    options.cache_dir = cache;
    options.model_name = model;
    options.show_download_progress = false;
    return detail::load_text_rerank(std::move(options), "http://127.0.0.1:1");
  }
};

TEST_F(TextRerankPassTest, FixtureCrossEncoderRanksSharedWordsFirst) {
  const TextRerank reranker = load(RerankerModel::JinaRerankerV1TurboEn, kModelCache);
  // The best match sits in the middle, so neither the input order nor its reverse would put it
  // first.
  const std::vector<std::string> documents = {
      "struct HttpServer { port } fn listen",
      "fn parse_config(path) reads the config file",
      "def compute_distance(a, b): return vector norm",
  };
  const auto results = reranker.rerank("parse config file", documents, true);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].index, 1u);
  EXPECT_EQ(results[0].document, documents[1]);
  EXPECT_GE(results[0].score, results[1].score);
  EXPECT_GE(results[1].score, results[2].score);
}

TEST_F(TextRerankPassTest, ManyDocumentsScoreAsTheyDoAlone) {
  const TextRerank reranker = load(RerankerModel::JinaRerankerV1TurboEn, kModelCache);
  const std::vector<std::string> words = {"parse", "config", "file", "server", "port", "vector", "query", "token"};
  std::vector<std::string> documents;
  for (std::size_t i = 0; i < 300; ++i) {
    // Mixes words and lengths so that batches need padding. For i = 10 the text is "file config
    // xxx": 10 % 8 is 2, 10 / 8 is 1 and 10 % 7 is 3. The pattern repeats only after 448
    // documents, so all 300 differ.
    documents.push_back(words[i % words.size()] + " " + words[(i / words.size()) % words.size()] + " " +
                        std::string(i % 7, 'x'));
  }
  const auto results = reranker.rerank("parse the config", documents, false);
  ASSERT_EQ(results.size(), 300u);
  // NaN marks an index that has not been seen yet. With 300 results, each index below 300 and none
  // met twice, the loop shows that every document is returned once.
  std::vector<float> by_index(300, std::numeric_limits<float>::quiet_NaN());
  for (const RerankResult& result : results) {
    ASSERT_LT(result.index, 300u);
    ASSERT_TRUE(std::isnan(by_index[result.index])) << "index " << result.index << " twice";
    by_index[result.index] = result.score;
    EXPECT_FALSE(result.document.has_value());
  }
  for (std::size_t i = 1; i < results.size(); ++i) EXPECT_GE(results[i - 1].score, results[i].score);
  // Takes both ends of the list and the two neighbours of a batch edge at 256, where a shifted
  // index would appear first.
  for (const std::size_t i : {0u, 255u, 256u, 299u}) {
    const auto alone = reranker.rerank("parse the config", std::span(&documents[i], 1), false);
    // Compares with a tolerance, because a document padded within a batch may round differently
    // from the same one scored alone.
    EXPECT_NEAR(alone[0].score, by_index[i], 1e-4f) << i;
  }
  // Smaller batches give the same order.
  EXPECT_THAT(indexes(reranker.rerank("parse the config", documents, false, 7)), ElementsAreArray(indexes(results)));
}

TEST_F(TextRerankPassTest, GraphWithoutTokenTypesRuns) {
  const TextRerank reranker = load(RerankerModel::BgeRerankerBase, kTestModelCache);
  EXPECT_EQ(reranker.rerank("q", numbered(3), false).size(), 3u);
}

TEST_F(TextRerankPassTest, GraphWithoutLogitsFails) {
  // Loading has to succeed, so it stays outside the try block: the absent output is reported only
  // when the graph is run for a query.
  const TextRerank reranker = load(RerankerModel::JinaRerankerV2BaseMultilingual, kTestModelCache);
  try {
    (void)reranker.rerank("q", numbered(3), false);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Output does not contain 'logits' key");
  }
}

}  // namespace
}  // namespace corvane
