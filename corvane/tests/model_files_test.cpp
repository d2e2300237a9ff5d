// Fetching a catalogue model's graph and extra files, with the environment rules of the
// two model kinds.
#include "model_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvane/error.h"
#include "support/fixture_hub.h"
#include "test_support/temp_dir.h"

namespace corvane::detail {
namespace {

namespace fs = std::filesystem;
using corvane_test::FixtureHub;
using corvane_test::ScopedEnv;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the two fetch functions against a fixture hub with a fresh cache for each test. Embedding
// models take their endpoint and, if set, their cache folder from the environment, while reranker
// models take both from the arguments. Both functions fetch the graph first and the extra files
// after it, and report failures in different words. Files already in the cache cause no request,
// so the tests clear the hub's request list and fetch again to see what a failed or finished call
// left behind.
class ModelFilesTest : public ::testing::Test {
 protected:
  TempDir hub_root;
  TempDir cache;
  // Both variables are cleared for the length of a test; values from the developer's shell would
  // otherwise redirect the embedding fetches. A test that needs a value sets it in a local
  // ScopedEnv, which ends before these members do.
  ScopedEnv no_home{"HF_HOME", std::nullopt};
  ScopedEnv no_endpoint{"HF_ENDPOINT", std::nullopt};
};

TEST_F(ModelFilesTest, EmbeddingModelFetchesGraphThenExtraFiles) {
  hub_root.write("onnx-community/embeddinggemma-300m-ONNX/onnx/model.onnx", "graph");
  hub_root.write("onnx-community/embeddinggemma-300m-ONNX/onnx/model.onnx_data", "weights");
  FixtureHub hub(hub_root.path());
  // fetch_embedding_model has no endpoint parameter, so the fixture hub is announced through the
  // variable.
  const ScopedEnv endpoint("HF_ENDPOINT", hub.endpoint());

  const FetchedModel fetched = fetch_embedding_model(EmbeddingModel::EmbeddingGemma300M, cache.path(), false);
  EXPECT_THAT(hub.requests(), ElementsAre("onnx-community/embeddinggemma-300m-ONNX/onnx/model.onnx",
                                          "onnx-community/embeddinggemma-300m-ONNX/onnx/model.onnx_data"));
  EXPECT_EQ(test_support::read_file(fetched.model_path), "graph");
  // The weights must lie beside the graph under their own name, because an ONNX graph refers to
  // external data by a path relative to its own folder.
  EXPECT_EQ(test_support::read_file(fetched.model_path.parent_path() / "model.onnx_data"), "weights");
  EXPECT_EQ(fetched.repo.repo_id(), "onnx-community/embeddinggemma-300m-ONNX");

  // After clearing, an empty list proves that the second fetch took both files from the cache.
  hub.clear_requests();
  (void)fetch_embedding_model(EmbeddingModel::EmbeddingGemma300M, cache.path(), false);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelFilesTest, MissingExtraFileFailsAndKeepsTheGraph) {
  hub_root.write("Qdrant/multilingual-e5-large-onnx/model.onnx", "graph");
  FixtureHub hub(hub_root.path());
  const ScopedEnv endpoint("HF_ENDPOINT", hub.endpoint());
  try {
    (void)fetch_embedding_model(EmbeddingModel::MultilingualE5Large, cache.path(), false);
    FAIL() << "expected an error";
  } catch (const Error& error) {
    // The outer message names the file that failed, and the HTTP failure is kept as its single
    // cause.
    EXPECT_EQ(error.message(), "Failed to retrieve model.onnx_data");
    ASSERT_EQ(error.causes().size(), 1u);
    EXPECT_THAT(error.causes()[0], HasSubstr("404"));
  }

  // Once the weights exist, they alone are requested: the graph stored by the failed call is still
  // valid and is not downloaded again.
  hub_root.write("Qdrant/multilingual-e5-large-onnx/model.onnx_data", "weights");
  hub.clear_requests();
  (void)fetch_embedding_model(EmbeddingModel::MultilingualE5Large, cache.path(), false);
  EXPECT_THAT(hub.requests(), ElementsAre("Qdrant/multilingual-e5-large-onnx/model.onnx_data"));
}

TEST_F(ModelFilesTest, MissingGraphNamesItsPath) {
  // An empty repository makes the very first file fail. The message gives its path within the
  // repository, folder included.
  hub_root.mkdir("Xenova/all-MiniLM-L6-v2");
  FixtureHub hub(hub_root.path());
  const ScopedEnv endpoint("HF_ENDPOINT", hub.endpoint());
  try {
    (void)fetch_embedding_model(EmbeddingModel::AllMiniLML6V2Q, cache.path(), false);
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "Failed to retrieve onnx/model_quantized.onnx");
  }
}

TEST_F(ModelFilesTest, HfHomeReplacesTheCacheFolderOfEmbeddingModelsOnly) {
  hub_root.write("Xenova/all-MiniLM-L6-v2/onnx/model_quantized.onnx", "graph");
  hub_root.write("BAAI/bge-reranker-base/onnx/model.onnx", "reranker");
  FixtureHub hub(hub_root.path());
  const TempDir home;
  // HF_HOME stays set for both fetches below. The embedding model must go there in spite of the
  // cache argument, and the reranker must still follow the argument.
  const ScopedEnv hf_home("HF_HOME", home.path().string());
  const ScopedEnv endpoint("HF_ENDPOINT", hub.endpoint());

  const FetchedModel embedding = fetch_embedding_model(EmbeddingModel::AllMiniLML6V2Q, cache.path(), false);
  // rfind with position 0 can match only at the start, so a result of 0 means that the path begins
  // with the home folder.
  EXPECT_EQ(embedding.model_path.string().rfind(home.path().string(), 0), 0u) << embedding.model_path;
  EXPECT_FALSE(fs::exists(cache.path() / "models--Xenova--all-MiniLM-L6-v2"));

  const FetchedModel reranker =
      fetch_reranker_model(RerankerModel::BgeRerankerBase, cache.path(), false, hub.endpoint());
  EXPECT_EQ(reranker.model_path.string().rfind(cache.path().string(), 0), 0u) << reranker.model_path;
  EXPECT_EQ(test_support::read_file(reranker.model_path), "reranker");
}

TEST_F(ModelFilesTest, EnvironmentValuesThatAreNotUnicodeAreIgnored) {
  // A plain file under snapshots/main, with no ref file, is enough for a cache hit.
  cache.write("models--Xenova--all-MiniLM-L6-v2/snapshots/main/onnx/model_quantized.onnx", "cached");
  // The byte 0xff never occurs in valid UTF-8. If this value were used, the lookup would go to the
  // nonexistent folder and miss the file in the cache argument's folder.
  const ScopedEnv hf_home("HF_HOME", "/nonexistent/\xff");
  const ScopedEnv endpoint("HF_ENDPOINT", "http://\xff");
  const FetchedModel fetched = fetch_embedding_model(EmbeddingModel::AllMiniLML6V2Q, cache.path(), false);
  EXPECT_EQ(test_support::read_file(fetched.model_path), "cached");
}

// An error from building the client arrives without added text and without causes, unlike the
// reranker, which puts its own prefix before the same message.
TEST_F(ModelFilesTest, EmbeddingClientErrorPassesUnchanged) {
  const ScopedEnv endpoint("HF_ENDPOINT", "not-an-address");
  try {
    (void)fetch_embedding_model(EmbeddingModel::AllMiniLML6V2Q, cache.path(), false);
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_THAT(error.message(), HasSubstr("Invalid hub endpoint \"not-an-address\""));
    EXPECT_TRUE(error.causes().empty());
  }
}

TEST_F(ModelFilesTest, RerankerFetchesGraphThenExtraFileWithItsOwnTexts) {
  FixtureHub hub(hub_root.path());
  // Expects the fetch to fail with exactly this message and one cause. FAIL() returns from the
  // lambda alone, so the remaining steps of the test still run.
  const auto expect_failure = [&](const std::string& message) {
    try {
      (void)fetch_reranker_model(RerankerModel::BgeRerankerV2M3, cache.path(), false, hub.endpoint());
      FAIL() << "expected an error";
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), message);
      EXPECT_EQ(error.causes().size(), 1u);
    }
  };
  // The hub grows by one file per step: with nothing there the graph fails, with the graph there
  // the extra file fails, and with both the call succeeds.
  expect_failure("Failed to retrieve model file: model.onnx");
  hub_root.write("rozgo/bge-reranker-v2-m3/model.onnx", "graph");
  expect_failure("Failed to retrieve additional file: model.onnx.data");
  hub_root.write("rozgo/bge-reranker-v2-m3/model.onnx.data", "weights");
  hub.clear_requests();
  const FetchedModel fetched =
      fetch_reranker_model(RerankerModel::BgeRerankerV2M3, cache.path(), false, hub.endpoint());
  // The graph was cached by the second failing call, so the last call requests just the extra
  // file.
  EXPECT_THAT(hub.requests(), ElementsAre("rozgo/bge-reranker-v2-m3/model.onnx.data"));
  EXPECT_EQ(fetched.model_path.filename(), "model.onnx");
}

TEST_F(ModelFilesTest, RerankerClientErrorIsPrefixed) {
  try {
    (void)fetch_reranker_model(RerankerModel::JinaRerankerV1TurboEn, cache.path(), false, "nowhere");
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_THAT(error.message(), ::testing::StartsWith("Failed to build API from cache: Invalid hub endpoint"));
  }
}

// The value set here would be rejected as an endpoint, as the embedding test above shows. With no
// endpoint argument the fetch still succeeds from the cache, so the variable was not used.
TEST_F(ModelFilesTest, RerankerIgnoresHfEndpoint) {
  cache.write("models--jinaai--jina-reranker-v1-turbo-en/snapshots/main/onnx/model.onnx", "cached");
  const ScopedEnv endpoint("HF_ENDPOINT", "not-an-address");
  const FetchedModel fetched = fetch_reranker_model(RerankerModel::JinaRerankerV1TurboEn, cache.path(), false);
  EXPECT_EQ(test_support::read_file(fetched.model_path), "cached");
}

}  // namespace
}  // namespace corvane::detail
