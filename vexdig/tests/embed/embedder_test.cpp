/*
 * Checks the layer that cuts a list of texts into groups, runs a model function on each group and
 * joins the vectors in input order. The model function is passed in, so these tests use small
 * lambdas that record their calls or fail on purpose. The group size comes from VEXDIG_BATCH_SIZE,
 * or from the model when the variable gives no usable size. Failures inside the function, or a
 * wrong number of vectors, must come out as an Error.
 */
#include "embed/embedder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.h"
#include "corvane/error.h"
#include "test_support/scoped_env.h"

namespace vexdig {
namespace {

using test_support::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(EmbedderTest, GroupSizeFromTheVariable) {
  struct Case {
    std::optional<std::string> value;
    ModelType model;
    std::size_t expected;
  };
  // Three outcomes have to be kept apart. Unset, zero or not UTF-8 gives the model's own default,
  // malformed text gives 256 whatever the model, and a valid number is used as it is. Most
  // malformed rows use the model whose default is 64, because with a default of 256 the first two
  // outcomes would look alike. The bytes "\xFF" and "8" are separate literals, since a hex escape
  // would otherwise swallow the 8.
  const Case cases[] = {
      {std::nullopt, ModelType::AllMiniLML6V2Q, 256},
      {std::nullopt, ModelType::BGEBaseENV15, 128},
      {std::nullopt, ModelType::MxbaiEmbedLargeV1, 64},
      {"abc", ModelType::MxbaiEmbedLargeV1, 256},
      {"-5", ModelType::MxbaiEmbedLargeV1, 256},
      {"", ModelType::MxbaiEmbedLargeV1, 256},
      {" 8", ModelType::MxbaiEmbedLargeV1, 256},
      {"8 ", ModelType::MxbaiEmbedLargeV1, 256},
      {"+", ModelType::MxbaiEmbedLargeV1, 256},
      {"++8", ModelType::MxbaiEmbedLargeV1, 256},
      {"0x10", ModelType::MxbaiEmbedLargeV1, 256},
      {"18446744073709551616", ModelType::MxbaiEmbedLargeV1, 256},  // one past the largest 64-bit value
      {"18446744073709551615", ModelType::MxbaiEmbedLargeV1, 18446744073709551615u},
      {"+8", ModelType::MxbaiEmbedLargeV1, 8},
      {"8", ModelType::MxbaiEmbedLargeV1, 8},
      {"0008", ModelType::MxbaiEmbedLargeV1, 8},
      {"0", ModelType::MxbaiEmbedLargeV1, 64},  // the model's default, not groups of nothing
      {"+0", ModelType::BGEBaseENV15, 128},
      {"\xFF"
       "8",
       ModelType::BGEBaseENV15, 128},  // not UTF-8: as if unset
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Embedder::group_size(c.value, c.model), c.expected) << c.value.value_or("<unset>");
  }
}

// Records the size of every package call; vector k of a call is {index of the text}.
class RecordingRun {
 public:
  // The function inside the returned Embedder keeps a pointer to this object, so the recorder must
  // outlive the Embedder and must not be moved while it is in use.
  Embedder embedder(ModelType model = ModelType::AllMiniLML6V2Q) {
    return Embedder(
        [this](std::span<const std::string> texts) {
          calls.push_back(texts.size());
          std::vector<std::vector<float>> vectors;
          for (const std::string& text : texts) vectors.push_back({std::stof(text)});
          return vectors;
        },
        model);
  }
  std::vector<std::size_t> calls;
};

// The text at index i is the number i, which RecordingRun reads back into its vector. A vector in
// the wrong place is therefore recognised by its value.
std::vector<std::string> numbered_texts(std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) texts.push_back(std::to_string(i));
  return texts;
}

TEST(EmbedderTest, EmbedBatchCutsIntoGroupsAndKeepsOrder) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::size_t> calls;
  };
  // With 300 texts, groups of 256 leave 44. Groups of 7 give 42 full calls, 42 * 7 = 294, and a
  // last one of 6. A size above the list length gives a single call with all the texts.
  const Case cases[] = {
      {std::nullopt, {256, 44}},
      {"0", {256, 44}},
      {"abc", {256, 44}},
      {"+100", {100, 100, 100}},
      {"7",
       [] {
         std::vector<std::size_t> calls(42, 7);
         calls.push_back(6);
         return calls;
       }()},
      {"1000", {300}},
  };
  const std::vector<std::string> texts = numbered_texts(300);
  for (const Case& c : cases) {
    // Set anew in each round, before the call, because embed_batch is what reads the variable.
    const ScopedEnv env("VEXDIG_BATCH_SIZE", c.value);
    RecordingRun run;
    const std::vector<std::vector<float>> vectors = run.embedder().embed_batch(texts);
    EXPECT_THAT(run.calls, ElementsAreArray(c.calls)) << c.value.value_or("<unset>");
    ASSERT_EQ(vectors.size(), texts.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) ASSERT_THAT(vectors[i], ElementsAre(static_cast<float>(i)));
  }
}

TEST(EmbedderTest, EmptyListRunsNothing) {
  RecordingRun run;
  EXPECT_TRUE(run.embedder().embed_batch({}).empty());
  // An empty list must not reach the model as an empty group.
  EXPECT_TRUE(run.calls.empty());
}

TEST(EmbedderTest, VariableIsReadOnEveryCall) {
  RecordingRun run;
  const Embedder embedder = run.embedder();
  const std::vector<std::string> texts = numbered_texts(10);
  {
    // The same Embedder cuts 10 texts into 4, 4 and 2 here and into 5 and 5 below, so the size is
    // not fixed when the object is built.
    const ScopedEnv env("VEXDIG_BATCH_SIZE", "4");
    (void)embedder.embed_batch(texts);
  }
  {
    const ScopedEnv env("VEXDIG_BATCH_SIZE", "5");
    (void)embedder.embed_batch(texts);
  }
  EXPECT_THAT(run.calls, ElementsAre(4, 4, 2, 5, 5));
}

TEST(EmbedderTest, FailingGroupFailsTheCall) {
  const ScopedEnv env("VEXDIG_BATCH_SIZE", "2");
  int calls = 0;
  const Embedder embedder(
      [&](std::span<const std::string> texts) {
        // Five texts in groups of 2 would need three calls, and the second one fails. The message
        // of this exception is appended to the general one, and its inner cause moves into the
        // cause list.
        if (++calls == 2) throw corvane::Error("Failed to run the model", std::runtime_error("bad shape"));
        return std::vector<std::vector<float>>(texts.size(), std::vector<float>{1.0f});
      },
      ModelType::AllMiniLML6V2Q);
  try {
    (void)embedder.embed_batch(numbered_texts(5));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to generate embeddings: Failed to run the model");
    EXPECT_THAT(e.causes(), ElementsAre("bad shape"));
  }
  EXPECT_EQ(calls, 2);  // the third group never runs
}

TEST(EmbedderTest, WrongNumberOfVectorsIsAnError) {
  // Three texts go in and one vector comes out. Without a check the vectors could no longer be
  // matched to their texts.
  const Embedder embedder([](std::span<const std::string>) { return std::vector<std::vector<float>>(1); },
                          ModelType::AllMiniLML6V2Q);
  EXPECT_THROW((void)embedder.embed_batch(numbered_texts(3)), Error);
}

}  // namespace
}  // namespace vexdig
