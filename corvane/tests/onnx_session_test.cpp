// The ONNX Runtime module on the fixture graphs.
#include "onnx_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvane/error.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace corvane::detail {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The build supplies this folder. It is laid out like a hub cache, so the graphs are found by
// model folder, snapshot and file name, with the same commit for each model.
const std::filesystem::path kTestCache = CORVANE_TEST_MODEL_CACHE;
constexpr const char* kSnapshot = "snapshots/c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

std::filesystem::path graph(const std::string& repo_folder, const std::string& file) {
  return kTestCache / repo_folder / kSnapshot / file;
}

// Two rows of three tokens, stored one row after the other. The last position of the second row
// has mask 0 and stands for padding, even though its id is not zero.
ModelInputs two_texts() {
  ModelInputs inputs;
  inputs.batch = 2;
  inputs.sequence = 3;
  inputs.input_ids = {2, 40, 3, 2, 41, 3};
  inputs.attention_mask = {1, 1, 1, 1, 1, 0};
  inputs.token_type_ids = {0, 0, 0, 0, 0, 0};
  return inputs;
}

// The flag of run() says whether token type ids are passed along. This graph declares two inputs,
// so false works and true fails. The output holds 384 floats per token, so the padded token, at
// index 1 * 3 + 2 = 5, starts at float 5 * 384 = 1920.
TEST(OnnxSession, RunsAGraphWithTwoInputs) {
  const std::vector<ExecutionProvider> providers = {ExecutionProvider::cpu()};
  const OnnxSession session =
      OnnxSession::load(graph("models--Qdrant--all-MiniLM-L6-v2-onnx", "model.onnx"), 1, providers);
  EXPECT_THAT(session.input_names(), ElementsAre("input_ids", "attention_mask"));
  EXPECT_FALSE(session.has_input("token_type_ids"));
  EXPECT_THAT(session.output_names(), ElementsAre("last_hidden_state"));

  const auto outputs = session.run(two_texts(), false);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].name, "last_hidden_state");
  EXPECT_THAT(outputs[0].shape, ElementsAre(2, 3, 384));
  const TensorView view = outputs[0].float_view();
  EXPECT_EQ(view.data.size(), 2u * 3 * 384);
  // The padded position is masked to zero by the graph.
  EXPECT_EQ(view.data[(1 * 3 + 2) * 384], 0.0f);

  // A third input the graph does not declare is refused by ONNX Runtime.
  EXPECT_THROW((void)session.run(two_texts(), true), Error);
}

TEST(OnnxSession, OutputsComeInSessionOrder) {
  // An empty provider list is accepted too, and the session runs without a named provider.
  const OnnxSession session = OnnxSession::load(graph("models--Xenova--bge-small-en-v1.5", "onnx/model.onnx"), 1, {});
  EXPECT_TRUE(session.has_input("token_type_ids"));
  const auto outputs = session.run(two_texts(), true);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].name, "last_hidden_state");
  EXPECT_EQ(outputs[1].name, "pooler_output");
  // This output has one row per text and no token axis, unlike the three-dimensional one before
  // it.
  EXPECT_THAT(outputs[1].shape, ElementsAre(2, 384));
}

// The run itself succeeds and reports the element type; the error comes when the data is asked for
// as floats, and names both the output and its type.
TEST(OnnxSession, IntegerOutputCannotBeReadAsFloats) {
  const OnnxSession session =
      OnnxSession::load(graph("models--nomic-ai--nomic-embed-text-v1", "onnx/model.onnx"), 1, {});
  const auto outputs = session.run(two_texts(), false);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].element_type, "int64");
  try {
    (void)outputs[0].float_view();
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(),
              "Cannot read output \"last_hidden_state\" as a tensor of 32-bit floats: its element type is int64");
  }
}

// Loading is the test here: the session cannot be created unless the weights file beside the graph
// is found.
TEST(OnnxSession, GraphWithExternalWeights) {
  const OnnxSession session =
      OnnxSession::load(graph("models--onnx-community--embeddinggemma-300m-ONNX", "onnx/model.onnx"), 1, {});
  EXPECT_THAT(session.output_names(), ElementsAre("last_hidden_state", "sentence_embedding"));
}

// Unreadable content and a missing file must both surface as the library's own Error, so callers
// need not catch ONNX Runtime exceptions.
TEST(OnnxSession, UnloadableGraphFails) {
  const test_support::TempDir folder;
  const auto garbage = folder.write("model.onnx", "not a graph");
  EXPECT_THROW((void)OnnxSession::load(garbage, 1, {}), Error);
  EXPECT_THROW((void)OnnxSession::load(folder.path() / "missing.onnx", 1, {}), Error);
}

// A count of zero would be no use for sizing a thread pool; std::thread::hardware_concurrency, for
// one, may return it when the number is unknown.
TEST(OnlineProcessors, AtLeastOne) {
  EXPECT_GE(online_processors(), 1u);
}

}  // namespace
}  // namespace corvane::detail
