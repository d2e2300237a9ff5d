// Output choice, pooling and normalisation on plain arrays.
#include "pooling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "corvane/error.h"

namespace corvane::detail {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

// Returns the message of the Error thrown by the body, or a fixed text if nothing was thrown, so a
// missing error shows up as a readable mismatch. Exceptions of other types pass through to
// GoogleTest.
std::string error_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& error) {
    return error.message();
  }
  return "(no error)";
}

float length(std::span<const float> row) {
  float squares = 0;
  for (const float x : row) squares += x * x;
  return std::sqrt(squares);
}

TEST(ChooseOutput, Table) {
  // With no choice given, a lone output is taken whatever its name. Among several,
  // last_hidden_state and text_embeds each win over sentence_embedding regardless of position, and
  // of two equal names the first counts. An explicit choice has no fallback: SingleOutput needs
  // exactly one output, an index counts from zero and must be in range, and a name must be
  // present.
  struct Case {
    std::vector<std::string> names;
    std::optional<OutputChoice> choice;
    std::optional<std::size_t> expected;  // nullopt: no suitable output
  };
  const Case cases[] = {
      {{"anything"}, std::nullopt, 0},
      {{"last_hidden_state", "pooler_output"}, std::nullopt, 0},
      {{"token_embeddings", "sentence_embedding"}, std::nullopt, 1},
      {{"sentence_embedding", "text_embeds"}, std::nullopt, 1},
      {{"sentence_embedding", "last_hidden_state"}, std::nullopt, 1},
      {{"a", "text_embeds", "text_embeds"}, std::nullopt, 1},
      {{"logits", "pooler_output"}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
      {{"only"}, SingleOutput{}, 0},
      {{"one", "two"}, SingleOutput{}, std::nullopt},
      {{"one", "two"}, OutputByIndex{1}, 1},
      {{"one", "two"}, OutputByIndex{2}, std::nullopt},
      {{"last_hidden_state", "sentence_embedding"}, OutputNamed{"sentence_embedding"}, 1},
      {{"last_hidden_state"}, OutputNamed{"sentence_embedding"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Adds the output names to a failure message, as the loop reports the same source line for
    // each case.
    SCOPED_TRACE(::testing::PrintToString(c.names));
    if (c.expected) {
      EXPECT_EQ(choose_output(c.names, c.choice), *c.expected);
    } else {
      EXPECT_THROW((void)choose_output(c.names, c.choice), Error);
    }
  }
}

TEST(ChooseOutput, FailureListsEveryOutput) {
  const std::vector<std::string> names = {"logits", "pooler_output"};
  EXPECT_EQ(error_text([&] { (void)choose_output(names, std::nullopt); }),
            "No suitable output found in the outputs. Available outputs: [\"logits\", \"pooler_output\"]");
}

// Two texts of three tokens with two dimensions; the second text's mask is all zero.
const std::vector<float> kTokens = {1, 2, 3, 4, 5, 6, /* text 2 */ 7, 8, 9, 10, 11, 12};
// Axes are text, token and dimension, with the last one running fastest.
const std::vector<std::int64_t> kShape = {2, 3, 2};
// Text 1 has two real tokens and one padded; text 2 has none.
const std::vector<std::int64_t> kMask = {1, 1, 0, 0, 0, 0};
const std::vector<std::int64_t> kMaskShape = {2, 3};

TEST(Pool, MeanWeightsByTheMask) {
  const Matrix pooled = pool({kTokens, kShape}, Pooling::Mean, kMask, kMaskShape);
  EXPECT_EQ(pooled.rows, 2u);
  EXPECT_EQ(pooled.cols, 2u);
  // Text 1 averages (1, 2) and (3, 4) to (2, 3) and leaves out the masked (5, 6). Text 2 has a
  // mask sum of zero and must give zeros, not the NaN that dividing 0 by 0 would produce.
  EXPECT_THAT(pooled.data, ElementsAre(2.0f, 3.0f, 0.0f, 0.0f));
}

TEST(Pool, ClsTakesTheFirstToken) {
  const Matrix pooled = pool({kTokens, kShape}, Pooling::Cls, kMask, kMaskShape);
  // Cls ignores the mask: text 2 gives its first token (7, 8) although every position of it is
  // masked.
  EXPECT_THAT(pooled.data, ElementsAre(1.0f, 2.0f, 7.0f, 8.0f));
}

// A shape of [3, 4] is taken as three finished vectors and copied through for either pooling. The
// mask describes two texts of three tokens and does not fit, which shows that it plays no part
// here.
TEST(Pool, TwoDimensionalOutputIsAlreadyPooled) {
  const std::vector<std::int64_t> shape = {3, 4};
  const std::vector<float> data(12, 0.5f);
  for (const Pooling pooling : {Pooling::Cls, Pooling::Mean}) {
    const Matrix pooled = pool({data, shape}, pooling, kMask, kMaskShape);
    EXPECT_EQ(pooled.rows, 3u);
    EXPECT_EQ(pooled.data, data);
  }
}

TEST(Pool, MaskWithOneRowBroadcasts) {
  const std::vector<std::int64_t> mask = {1, 0, 1};
  const std::vector<std::int64_t> mask_shape = {1, 3};
  const Matrix pooled = pool({kTokens, kShape}, Pooling::Mean, mask, mask_shape);
  // The single mask row applies to both texts and skips the middle token: (1 + 5) / 2 = 3 and (2 +
  // 6) / 2 = 4, then 9 and 10 for the second text.
  EXPECT_THAT(pooled.data, ElementsAre(3.0f, 4.0f, 9.0f, 10.0f));
}

TEST(Pool, ShapeErrors) {
  // 24 values fill each of the shapes [1, 2, 3, 4], [24] and [2, 3, 4], so the errors come from
  // the shapes and not from a wrong amount of data.
  const std::vector<float> data(24, 1.0f);
  const std::vector<std::int64_t> four_d = {1, 2, 3, 4};
  const std::vector<std::int64_t> one_d = {24};
  for (const Pooling pooling : {Pooling::Cls, Pooling::Mean}) {
    EXPECT_EQ(error_text([&] {
                (void)pool({data, four_d}, pooling, kMask, kMaskShape);
              }),
              "Invalid output shape: [1, 2, 3, 4]. Expected 2D or 3D tensor.");
    EXPECT_EQ(error_text([&] {
                (void)pool({data, one_d}, pooling, kMask, kMaskShape);
              }),
              "Invalid output shape: [24]. Expected 2D or 3D tensor.");
  }
  // A mask length of 7 is neither the 3 tokens of the output nor 1, so it cannot be stretched. The
  // message shows the mask with an added last axis of 1, the form in which it is spread over the
  // dimensions.
  const std::vector<std::int64_t> longer_mask_shape = {2, 7};
  const std::vector<std::int64_t> mask(14, 1);
  const std::vector<std::int64_t> shape = {2, 3, 4};
  EXPECT_EQ(error_text([&] {
              (void)pool({data, shape}, Pooling::Mean, mask, longer_mask_shape);
            }),
            "Could not broadcast attention mask from [2, 7, 1] to [2, 3, 4]");
}

TEST(Normalize, UnitLengthAndZeroStaysZero) {
  // The fixed seed makes the generator produce the same sequence on every run.
  std::mt19937 generator(11);
  std::normal_distribution<float> normal(0.0f, 3.0f);
  // [2, 7, 384] with Mean pooling; the second text has no real token.
  const std::vector<std::int64_t> shape = {2, 7, 384};
  std::vector<float> data(2 * 7 * 384);
  for (float& x : data) x = normal(generator);
  // Four real tokens in the first text and none in the second, so pooling yields one ordinary row
  // and one row of zeros.
  const std::vector<std::int64_t> mask = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::int64_t> mask_shape = {2, 7};
  Matrix pooled = pool({data, shape}, Pooling::Mean, mask, mask_shape);
  normalize_rows(pooled);
  ASSERT_EQ(pooled.rows, 2u);
  ASSERT_EQ(pooled.cols, 384u);
  EXPECT_NEAR(length(std::span(pooled.data).subspan(0, 384)), 1.0f, 1e-6f);
  // A zero row has length 0 and cannot be scaled to 1, so it has to stay exactly zero instead of
  // turning into NaN.
  EXPECT_THAT(std::span(pooled.data).subspan(384), ::testing::Each(0.0f));

  // The length of (3, 4) is 5, which gives (0.6, 0.8); the rows are changed in place.
  Matrix small{1, 2, {3.0f, 4.0f}};
  normalize_rows(small);
  EXPECT_THAT(small.data, Pointwise(FloatNear(1e-7f), std::vector<float>{0.6f, 0.8f}));
}

}  // namespace
}  // namespace corvane::detail
