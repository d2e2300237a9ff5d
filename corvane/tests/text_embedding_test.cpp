// Loading and running the embedding and reranking models of the fixture caches. Every test
// points the hub at 127.0.0.1 so that a cache miss can never reach the network.
#include "corvane/text_embedding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "corvane/error.h"
#include "corvane/text_rerank.h"
#include "embed_pipeline.h"
#include "model_files.h"
#include "onnx_session.h"
#include "support/fixture_hub.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane_test::FixtureHub;
using corvane_test::ScopedEnv;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const fs::path kModelCache = CORVANE_MODEL_CACHE;
const fs::path kTestModelCache = CORVANE_TEST_MODEL_CACHE;
// No test starts a server on this port, so a request sent here fails and only cached files can
// satisfy a load.
constexpr const char* kNowhere = "http://127.0.0.1:1";

// Walks the indexes of `a`, so `b` must be at least as long. Passing one vector twice gives its
// squared length, which the tests use to check normalisation.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Largest absolute difference of one component, so a bound on it holds for each component; two
// empty vectors give 0.
float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
  float worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

class TextEmbeddingTest : public ::testing::Test {
 protected:
  // Sets no endpoint among the options: the hub address comes from HF_ENDPOINT, so the environment
  // must be in place before this is called.
  static TextEmbedding load(EmbeddingModel model, const fs::path& cache) {
    TextInitOptions options;
    options.cache_dir = cache;
    options.model_name = model;
    options.show_download_progress = false;
    options.execution_providers = {ExecutionProvider::cpu()};
    return TextEmbedding::try_new(std::move(options));
  }

  // Both are set before a test body starts and restored after it ends. HF_HOME has to be absent
  // because it takes precedence over cache_dir, which would send the loads past the fixture
  // caches. A test that needs other values nests its own ScopedEnv, whose destructor brings these
  // back first.
  ScopedEnv no_home{"HF_HOME", std::nullopt};
  ScopedEnv offline{"HF_ENDPOINT", kNowhere};
};

TEST_F(TextEmbeddingTest, DefaultModelLoadsOfflineFromACache) {
  const TextEmbedding model = load(EmbeddingModel::AllMiniLML6V2Q, kModelCache);
  EXPECT_TRUE(model.needs_token_type_ids());
  EXPECT_EQ(model.pooling(), Pooling::Mean);
  EXPECT_EQ(model.quantization(), QuantizationKind::Dynamic);
  // The empty string is a real input and must still give a vector of length 1, while the empty
  // list at the end gives no vectors.
  const std::vector<std::string> texts = {"fn main() {}", "a longer text about parsing the configuration file", ""};
  const auto vectors = model.embed(texts);
  ASSERT_EQ(vectors.size(), 3u);
  for (const auto& vector : vectors) {
    ASSERT_EQ(vector.size(), 384u);
    EXPECT_NEAR(std::sqrt(dot(vector, vector)), 1.0f, 1e-6f);
  }
  EXPECT_TRUE(model.embed(std::vector<std::string>{}).empty());
}

TEST_F(TextEmbeddingTest, QuerySharingWordsRanksItsChunkFirst) {
  const TextEmbedding model = load(EmbeddingModel::AllMiniLML6V2Q, kModelCache);
  const std::vector<std::string> chunks = {
      "fn parse_config(path: &str) -> Config { let text = read_file(path); parse json config }",
      "struct HttpServer { port: u16 } impl HttpServer { fn listen(&self) { bind socket port } }",
      "def compute_distance(a, b):\n    return vector norm of the difference",
      "class UserSession:\n    def login(self, password): check password and create token",
  };
  const auto chunk_vectors = model.embed(chunks);
  const std::pair<std::string, std::size_t> queries[] = {
      {"parse the config file", 0},
      {"http server listen on port", 1},
      {"distance between vectors", 2},
      {"user login password", 3},
  };
  for (const auto& [query, expected] : queries) {
    const auto query_vector = model.embed(std::vector<std::string>{query})[0];
    std::size_t best = 0;
    for (std::size_t i = 1; i < chunk_vectors.size(); ++i) {
      // The vectors have length 1, so the dot product is their cosine similarity. The strict
      // comparison keeps the lower index on a tie.
      if (dot(query_vector, chunk_vectors[i]) > dot(query_vector, chunk_vectors[best])) best = i;
    }
    EXPECT_EQ(best, expected) << query;
  }
}

// Real tokens only: the two special tokens of an empty text, the truncation limit for a
// text longer than it, and the same counts however the texts are grouped.
TEST_F(TextEmbeddingTest, TokenCountsLeavePaddingOut) {
  const TextEmbedding model = load(EmbeddingModel::AllMiniLML6V2Q, kModelCache);
  std::string long_text;
  // 2000 repeated words lie far beyond the 512-token limit, so the count for this text shows the
  // truncation.
  for (int i = 0; i < 2000; ++i) long_text += "word ";
  std::vector<std::string> texts = {"", "fn", "fn main() {}", long_text};
  for (int i = 0; i < 300; ++i) texts.push_back("parse " + std::to_string(i));
  const std::vector<std::size_t> counts = model.token_counts(texts);
  ASSERT_EQ(counts.size(), texts.size());
  EXPECT_EQ(counts[0], 2u);
  EXPECT_LT(counts[1], counts[2]);
  EXPECT_EQ(counts[3], 512u);
  // Samples indexes 0, 37, 74 and so on up to 296 out of 304 texts. Alone, a text needs no padding
  // to match a longer neighbour. If padding were counted, the empty text would score higher beside
  // the 512-token text than its 2 tokens alone.
  for (std::size_t i = 0; i < texts.size(); i += 37) {
    EXPECT_EQ(model.token_counts(std::span(texts).subspan(i, 1)).front(), counts[i]) << i;
  }
  EXPECT_TRUE(model.token_counts(std::vector<std::string>{}).empty());
}

// 300 texts: one run for the Dynamic default model, 256 + 44 for a None model; both keep
// the input order, so every vector equals that of its text embedded alone.
TEST_F(TextEmbeddingTest, BatchesKeepInputOrder) {
  std::vector<std::string> texts;
  const char* words[] = {"file", "search", "index", "vector", "token", "thread", "query"};
  for (int k = 0; k < 300; ++k) {
    // The number makes each text unique, so a vector that lands in the wrong place differs from
    // the one computed alone. For k = 299 the text is "thread 299 file": 299 % 7 is 5 and 42 % 7
    // is 0.
    texts.push_back(std::string(words[k % 7]) + " " + std::to_string(k) + " " + words[(k / 7) % 7]);
  }
  for (const auto& [model_kind, cache] : {std::pair{EmbeddingModel::AllMiniLML6V2Q, kModelCache},
                                          std::pair{EmbeddingModel::AllMiniLML6V2, kTestModelCache}}) {
    const TextEmbedding model = load(model_kind, cache);
    const auto vectors = model.embed(texts);
    ASSERT_EQ(vectors.size(), 300u);
    // 255 and 256 are the last text of the first run and the first of the second when the list is
    // split at 256; 0 and 299 are the ends of the list.
    for (const int k : {0, 1, 255, 256, 257, 299}) {
      const auto alone = model.embed(std::vector<std::string>{texts[k]})[0];
      // A small tolerance rather than equality, since the same text run in a batch and alone may
      // round differently.
      EXPECT_LT(max_difference(vectors[k], alone), 1e-5f) << k;
    }
  }
}

// The graph takes no token type ids, so a run that passed them anyway would name an input the
// graph lacks. The flag and a full run are both checked.
TEST_F(TextEmbeddingTest, GraphWithoutTokenTypeIdsRunsWithTwoInputs) {
  const TextEmbedding model = load(EmbeddingModel::AllMiniLML6V2, kTestModelCache);
  EXPECT_FALSE(model.needs_token_type_ids());
  EXPECT_EQ(model.embed(std::vector<std::string>{"two inputs only"}).size(), 1u);
}

// The Cls model has the outputs "last_hidden_state" and "pooler_output" (the second
// token's vector): the first is used, and its first token is always [CLS].
TEST_F(TextEmbeddingTest, ClsPoolingTakesTheFirstTokenOfLastHiddenState) {
  const TextEmbedding model = load(EmbeddingModel::BGESmallENV15, kTestModelCache);
  const auto vectors = model.embed(std::vector<std::string>{"alpha words", "completely different"});
  // Equal vectors for unrelated texts show that only the shared [CLS] position was read. The
  // second token differs between the two texts, so taking "pooler_output" or a mean over the
  // tokens would separate them.
  EXPECT_LT(max_difference(vectors[0], vectors[1]), 1e-6f);
  EXPECT_NEAR(std::sqrt(dot(vectors[0], vectors[0])), 1.0f, 1e-6f);
}

// Its "sentence_embedding" is twice the first token's vector, whatever the text, whereas
// the mean of "last_hidden_state" would differ between texts.
TEST_F(TextEmbeddingTest, NamedOutputWithExternalWeights) {
  const TextEmbedding model = load(EmbeddingModel::EmbeddingGemma300M, kTestModelCache);
  const auto vectors = model.embed(std::vector<std::string>{"alpha words", "completely different"});
  ASSERT_EQ(vectors[0].size(), 768u);
  EXPECT_LT(max_difference(vectors[0], vectors[1]), 1e-6f);
  // The graph doubles the vector, yet the result has length 1, so normalisation is applied to a
  // named output as well.
  EXPECT_NEAR(std::sqrt(dot(vectors[0], vectors[0])), 1.0f, 1e-6f);
}

TEST_F(TextEmbeddingTest, OutputThatIsNotFloatFails) {
  // Loading stays outside the try block because it must succeed: the output type is noticed only
  // when the model runs. An error thrown here would fail the test instead of being matched below.
  const TextEmbedding model = load(EmbeddingModel::NomicEmbedTextV1, kTestModelCache);
  try {
    (void)model.embed(std::vector<std::string>{"text"});
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_THAT(error.message(), HasSubstr("as a tensor of 32-bit floats"));
  }
}

TEST_F(TextEmbeddingTest, ModelMissingFromTheCacheFails) {
  const TempDir empty;
  try {
    (void)load(EmbeddingModel::AllMiniLML6V2Q, empty.path());
    FAIL() << "expected an error";
  } catch (const Error& error) {
    // The graph is the first file asked for, so the message names it and not a tokenizer file.
    EXPECT_EQ(error.message(), "Failed to retrieve onnx/model_quantized.onnx");
  }
}

// A hub holding the files of one fixture repository.
struct RepoHub {
  // Rebuilds the hub's layout from a cache folder. "Xenova/all-MiniLM-L6-v2" is split at the slash
  // to find "models--Xenova--all-MiniLM-L6-v2", and the files of its snapshot are copied to
  // `<root>/Xenova/all-MiniLM-L6-v2`.
  RepoHub(const fs::path& cache, const std::string& repo_id) {
    const fs::path snapshot =
        cache / ("models--" + repo_id.substr(0, repo_id.find('/')) + "--" + repo_id.substr(repo_id.find('/') + 1)) /
        "snapshots" / "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
    // Needed before the copy, which creates only the last level of a missing target path.
    fs::create_directories(root.path() / repo_id);
    // Without a symlink option the copy follows links, so any link in the snapshot arrives as a
    // file with its content.
    fs::copy(snapshot, root.path() / repo_id, fs::copy_options::recursive);
    // The server starts only once the files are in place. FixtureHub can be neither copied nor
    // moved, so it is built inside the optional.
    hub.emplace(root.path());
  }
  // Declared before the hub and therefore destroyed after it: the server has stopped by the time
  // its folder object goes away.
  TempDir root;
  std::optional<FixtureHub> hub;
};

// The order matters, since callers compare the result with the request log as an exact sequence.
const std::vector<std::string> tokenizer_requests(const std::string& repo) {
  return {repo + "/tokenizer.json", repo + "/config.json", repo + "/special_tokens_map.json",
          repo + "/tokenizer_config.json"};
}

TEST_F(TextEmbeddingTest, FetchesFilesInOrderOnceIntoHfHome) {
  const std::string repo = "Xenova/all-MiniLM-L6-v2";
  RepoHub source(kModelCache, repo);
  // Overrides the fixture's unreachable address for this test only. It is declared after the hub,
  // so the old value is back before the server stops.
  const ScopedEnv endpoint("HF_ENDPOINT", source.hub->endpoint());
  const TempDir cache;
  const TempDir home;
  // With both locations given, the files must land under HF_HOME and cache_dir must stay empty,
  // which the checks after the first load confirm.
  const ScopedEnv hf_home("HF_HOME", home.path().string());

  (void)load(EmbeddingModel::AllMiniLML6V2Q, cache.path());
  // One entry per file is enough even when a file is large, because the follow-up request to /cdn/
  // is not logged.
  std::vector<std::string> expected = {repo + "/onnx/model_quantized.onnx"};
  for (const auto& file : tokenizer_requests(repo)) expected.push_back(file);
  EXPECT_EQ(source.hub->requests(), expected);
  EXPECT_TRUE(fs::exists(home.path() / "models--Xenova--all-MiniLM-L6-v2"));
  EXPECT_TRUE(fs::is_empty(cache.path()));

  // Empties the log so that it shows the second load alone. That load has to find each file under
  // HF_HOME and send nothing.
  source.hub->clear_requests();
  (void)load(EmbeddingModel::AllMiniLML6V2Q, cache.path());
  EXPECT_TRUE(source.hub->requests().empty());
}

TEST_F(TextEmbeddingTest, GraphThatCannotBeLoadedFailsBeforeTheTokenizerIsFetched) {
  const std::string repo = "Xenova/all-MiniLM-L6-v2";
  RepoHub source(kModelCache, repo);
  fs::remove(source.root.path() / repo / "onnx/model_quantized.onnx");
  // Valid as a download but not as a graph, so the failure comes from building the session and not
  // from fetching.
  source.root.write(repo + "/onnx/model_quantized.onnx", "not a graph");
  const ScopedEnv endpoint("HF_ENDPOINT", source.hub->endpoint());
  const TempDir cache;
  EXPECT_THROW((void)load(EmbeddingModel::AllMiniLML6V2Q, cache.path()), Error);
  // The log ends at the graph, which shows that the session is built before the first tokenizer
  // file is requested.
  EXPECT_THAT(source.hub->requests(), ElementsAre(repo + "/onnx/model_quantized.onnx"));
}

class TextRerankTest : public ::testing::Test {
 protected:
  // Passes the endpoint as an argument, unlike the embedding loader, so this fixture needs no
  // HF_ENDPOINT. The default keeps a cache miss away from the network.
  static TextRerank load(RerankerModel model, const fs::path& cache, const std::string& endpoint = kNowhere) {
    RerankInitOptions options;
    options.cache_dir = cache;
    options.model_name = model;
    options.show_download_progress = false;
    return detail::load_text_rerank(std::move(options), endpoint);
  }
};

TEST_F(TextRerankTest, TokenTypeIdsFollowTheGraph) {
  EXPECT_TRUE(load(RerankerModel::JinaRerankerV1TurboEn, kModelCache).needs_token_type_ids());
  EXPECT_FALSE(load(RerankerModel::BgeRerankerBase, kTestModelCache).needs_token_type_ids());
}

TEST_F(TextRerankTest, FetchesGraphThenTokenizerFilesIntoCacheDirDespiteHfHome) {
  const std::string repo = "jinaai/jina-reranker-v1-turbo-en";
  RepoHub source(kModelCache, repo);
  const TempDir cache;
  const TempDir home;
  // Set only to show that it has no effect here: the reranker's files go to cache_dir and this
  // folder stays empty, the reverse of the embedding models.
  const ScopedEnv hf_home("HF_HOME", home.path().string());
  (void)load(RerankerModel::JinaRerankerV1TurboEn, cache.path(), source.hub->endpoint());
  std::vector<std::string> expected = {repo + "/onnx/model.onnx"};
  for (const auto& file : tokenizer_requests(repo)) expected.push_back(file);
  EXPECT_EQ(source.hub->requests(), expected);
  EXPECT_TRUE(fs::exists(cache.path() / "models--jinaai--jina-reranker-v1-turbo-en"));
  EXPECT_TRUE(fs::is_empty(home.path()));
}

// The fixture cross-encoder scores a document that shares the query's words higher.
TEST_F(TextRerankTest, FixtureCrossEncoderPrefersSharedWords) {
  // Assembles the reranking steps by hand from repository, tokenizer, session and inputs, so the
  // raw logits can be checked without the sorting that TextRerank adds.
  const HubRepo repo =
      HubClient::build({.cache_dir = kModelCache, .endpoint = kNowhere}).model("jinaai/jina-reranker-v1-turbo-en");
  const Tokenizer tokenizer = detail::fetch_tokenizer_files(repo, 512);
  const auto session = detail::OnnxSession::load(repo.get("onnx/model.onnx"), 1, {});
  // The matching document comes second, so a graph that merely favoured the first row would fail.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"parse config file", "struct HttpServer { port } fn listen"},
      {"parse config file", "fn parse_config(path) reads the config file"},
  };
  const auto inputs = detail::build_inputs(tokenizer.encode_pair_batch(pairs, true));
  const auto outputs = session.run(inputs, true);
  ASSERT_EQ(outputs[0].name, "logits");
  const auto logits = outputs[0].float_view();
  // One logit per pair: two values for two rows, which makes data[0] and data[1] the scores of the
  // two documents.
  ASSERT_EQ(logits.data.size(), 2u);
  // The margin of 1 keeps a rounding difference from passing as a preference.
  EXPECT_GT(logits.data[1], logits.data[0] + 1.0f);
}

}  // namespace
}  // namespace corvane
