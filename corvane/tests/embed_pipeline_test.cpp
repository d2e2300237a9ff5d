// Batching and ordering of the embedding steps, with stand-in encode and run steps.
#include "embed_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "corvane/error.h"

namespace corvane::detail {
namespace {

using ::testing::ElementsAre;

// Each text "t<k>" becomes three tokens; the stand-in model gives every token of text k the
// vector (k + 1, 1), so the pooled and normalised vector identifies the text.
class Recorder {
 public:
  // Builds the two steps handed to embed_in_batches: the first turns texts into token ids, the
  // second turns ids into one output per requested name. The run step writes to batch_sizes
  // through this, so the Recorder must outlive the returned steps. The names are copied into the
  // step, since the parameter is gone by the time it runs.
  EmbedSteps steps(std::vector<std::string> output_names = {"last_hidden_state"}) {
    return EmbedSteps{[this](std::span<const std::string> texts) {
                        ModelInputs inputs;
                        inputs.batch = texts.size();
                        inputs.sequence = 3;
                        for (const std::string& text : texts) {
                          // Drops the leading "t" and parses the rest, so "t12" gives 12; a text
                          // with no number after its first character makes std::stoll throw.
                          const std::int64_t k = std::stoll(text.substr(1));
                          inputs.input_ids.insert(inputs.input_ids.end(), {k, k, k});
                          inputs.attention_mask.insert(inputs.attention_mask.end(), {1, 1, 1});
                          inputs.token_type_ids.insert(inputs.token_type_ids.end(), {0, 0, 0});
                        }
                        return inputs;
                      },
                      [this, output_names](const ModelInputs& inputs) {
                        // Noted on entry, so the list shows what was run even when a later stage
                        // rejects the outputs.
                        batch_sizes.push_back(inputs.batch);
                        auto data = std::make_shared<std::vector<float>>();
                        // Two floats per token id: a batch of 2 texts has 6 ids and gives 12
                        // floats, which matches the shape {2, 3, 2} set below.
                        for (const std::int64_t id : inputs.input_ids)
                          data->insert(data->end(), {static_cast<float>(id + 1), 1.0f});
                        std::vector<ModelOutput> outputs;
                        for (const std::string& name : output_names) {
                          ModelOutput output;
                          output.name = name;
                          output.shape = {static_cast<std::int64_t>(inputs.batch), 3, 2};
                          output.element_type = "float32";
                          // The pointer is taken after the buffer is filled, because a growing
                          // vector may move its data. The outputs share one buffer, and owner
                          // keeps it alive after this step returns.
                          output.floats = data->data();
                          output.owner = data;
                          outputs.push_back(std::move(output));
                        }
                        return outputs;
                      }};
  }

  std::vector<std::size_t> batch_sizes;
};

std::vector<std::string> texts(std::size_t count) {
  std::vector<std::string> result;
  for (std::size_t k = 0; k < count; ++k) result.push_back("t" + std::to_string(k));
  return result;
}

// Vector k must be (k + 1, 1) divided by its length: k = 0 gives (0.707, 0.707), k = 1 gives
// (0.894, 0.447). For large k the second component tells neighbours apart: texts 298 and 299
// differ there by about 1.1e-5, above the tolerance of 1e-6. The loop runs over the vectors given,
// so it checks values and order but not their count.
void expect_in_order(const std::vector<std::vector<float>>& vectors) {
  for (std::size_t k = 0; k < vectors.size(); ++k) {
    const float x = static_cast<float>(k + 1);
    const float norm = std::sqrt(x * x + 1.0f);
    ASSERT_NEAR(vectors[k][0], x / norm, 1e-6f) << k;
    ASSERT_NEAR(vectors[k][1], 1.0f / norm, 1e-6f) << k;
  }
}

TEST(EmbedPipeline, DynamicModelRunsOnceOthersInBatchesOf256) {
  const auto all = texts(300);
  // 300 texts are more than one batch of 256, so the kinds differ visibly: a dynamic model gets
  // all 300 at once, the other two get 256 and then the remaining 44.
  for (const auto quantization : {QuantizationKind::Dynamic, QuantizationKind::Static, QuantizationKind::None}) {
    Recorder recorder;
    const auto vectors = embed_in_batches(all, batch_size_for(all.size(), quantization, std::nullopt), recorder.steps(),
                                          Pooling::Mean, std::nullopt);
    ASSERT_EQ(vectors.size(), 300u);
    expect_in_order(vectors);
    if (quantization == QuantizationKind::Dynamic) {
      EXPECT_THAT(recorder.batch_sizes, ElementsAre(300u));
    } else {
      EXPECT_THAT(recorder.batch_sizes, ElementsAre(256u, 44u));
    }
  }
}

TEST(EmbedPipeline, GivenBatchSizeCutsTheTexts) {
  Recorder recorder;
  const auto all = texts(7);
  // A given size wins even for a dynamic model: 7 texts in threes make 3, 3 and 1. Cls pooling
  // leads to the same expected vectors as Mean, since the three tokens of a text are equal.
  const auto vectors = embed_in_batches(all, batch_size_for(7, QuantizationKind::Dynamic, 3), recorder.steps(),
                                        Pooling::Cls, std::nullopt);
  EXPECT_THAT(recorder.batch_sizes, ElementsAre(3u, 3u, 1u));
  expect_in_order(vectors);
  // A batch of zero texts would never get through the list, so this size is refused with an Error.
  EXPECT_THROW((void)batch_size_for(7, QuantizationKind::None, 0), Error);
}

TEST(EmbedPipeline, NoTextsNoRun) {
  Recorder recorder;
  const std::vector<std::string> none;
  // A count of zero with no given size is valid, unlike a given size of zero. The result is empty
  // and the run step is not called.
  EXPECT_TRUE(embed_in_batches(none, batch_size_for(0, QuantizationKind::Dynamic, std::nullopt), recorder.steps(),
                               Pooling::Mean, std::nullopt)
                  .empty());
  EXPECT_TRUE(recorder.batch_sizes.empty());
}

// Neither "a" nor "b" is a suitable output, and with two outputs there is no single one to fall
// back on. The failure comes after the runs: 5 texts in twos are recorded as 2, 2 and 1 before the
// error arrives.
TEST(EmbedPipeline, EveryBatchRunsBeforeOutputChoiceFails) {
  Recorder recorder;
  const auto all = texts(5);
  try {
    (void)embed_in_batches(all, 2, recorder.steps({"a", "b"}), Pooling::Mean, std::nullopt);
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "No suitable output found in the outputs. Available outputs: [\"a\", \"b\"]");
  }
  EXPECT_THAT(recorder.batch_sizes, ElementsAre(2u, 2u, 1u));
}

TEST(EmbedPipeline, RunErrorEndsTheCall) {
  Recorder recorder;
  EmbedSteps steps = recorder.steps();
  int runs = 0;
  // The capture copies the original step before the assignment replaces it; calling steps.run from
  // inside would make the new step call itself. The second of the three batches throws, and a
  // count of 2 at the end proves that the third was not started.
  steps.run = [inner = steps.run, &runs](const ModelInputs& inputs) {
    if (++runs == 2) throw Error("run failed");
    return inner(inputs);
  };
  const auto all = texts(5);
  EXPECT_THROW((void)embed_in_batches(all, 2, steps, Pooling::Mean, std::nullopt), Error);
  EXPECT_EQ(runs, 2);
}

TEST(EmbedPipeline, OutputWithFewerVectorsThanTextsFails) {
  Recorder recorder;
  EmbedSteps steps = recorder.steps();
  steps.run = [inner = steps.run](const ModelInputs& inputs) {
    auto outputs = inner(inputs);
    // A two-dimensional shape counts as already pooled, so this batch yields one vector for two
    // texts. That must be an error, as there is no telling which text the vector belongs to.
    outputs[0].shape = {1, 2};  // one pooled vector for the whole batch
    return outputs;
  };
  const auto all = texts(2);
  EXPECT_THROW((void)embed_in_batches(all, 2, steps, Pooling::Mean, std::nullopt), Error);
}

}  // namespace
}  // namespace corvane::detail
