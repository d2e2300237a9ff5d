#include "embed/model_type.h"

#include <gtest/gtest.h>

#include <string>

#include "corvane/embedding_model.h"

namespace vexdig {
namespace {

TEST(ModelTypeTest, FromStrSpellings) {
  struct Case {
    std::string text;
    std::optional<ModelType> expected;
  };
  const Case cases[] = {
      {"minilm-l6", ModelType::AllMiniLML6V2},
      {"MiniLM-L6", ModelType::AllMiniLML6V2},
      {"allminiml6v2", ModelType::AllMiniLML6V2},
      {"ALLMINIML6V2", ModelType::AllMiniLML6V2},
      {"AllMiniLML6V2", std::nullopt},  // the variant name lower-cases to one letter too many
      {"allminilml6v2q", std::nullopt},
      {"allminilml12v2", std::nullopt},
      {"allminiml12v2q", ModelType::AllMiniLML12V2Q},
      {"paraphrase-minilm", ModelType::ParaphraseMiniLML6V2},
      {"paraphraseminilml6v2", std::nullopt},  // no alternate spelling
      {"BGESmallENV15", ModelType::BGESmallENV15},
      {"bge-large", ModelType::BGELargeENV15},  // accepted though the help text does not list it
      {"NomicEmbedTextV15Q", ModelType::NomicEmbedTextV15Q},
      {"nomic-v1.5", ModelType::NomicEmbedTextV15},
      {"JinaEmbeddingsV2BaseCode", ModelType::JinaEmbeddingsV2BaseCode},
      {"multilinguale5small", ModelType::MultilingualE5Small},
      {"MXBAI-LARGE", ModelType::MxbaiEmbedLargeV1},
      {"modernbertembedlarge", ModelType::ModernBertEmbedLarge},
      {" minilm-l6", std::nullopt},  // nothing is trimmed
      {"minilm-l6 ", std::nullopt},
      {"", std::nullopt},
      {"mxbai-embed-xsmall-v1", std::nullopt},
      {"nosuch", std::nullopt},
      // Full case mapping: U+0130 lower-cases to "i" + U+0307, so this is no "minilm-l6"
      // (a per-character mapping would have made it one).
      {"M\u0130N\u0130LM-L6", std::nullopt},
      {"minilm-l6\xff", std::nullopt},  // ill-formed UTF-8
  };
  for (const auto& c : cases) {
    const auto got = ModelType::from_str(c.text);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.text;
    }
  }
}

TEST(ModelTypeTest, ShortNamesRoundTripAndTableIsConsistent) {
  for (std::size_t i = 0; i < ModelType::kCount; ++i) {
    const ModelType model = ModelType::all()[i];
    EXPECT_EQ(static_cast<std::size_t>(ModelType::Value(model)), i);
    EXPECT_EQ(ModelType::from_str(model.short_name()), model) << model.short_name();
    const std::size_t expected_batch = model.dimensions() == 384 ? 256 : model.dimensions() == 768 ? 128 : 64;
    EXPECT_EQ(model.default_batch_size(), expected_batch) << model.short_name();
  }
}

TEST(ModelTypeTest, Rows) {
  EXPECT_EQ(ModelType::default_model(), ModelType::AllMiniLML6V2Q);
  EXPECT_EQ(ModelType::default_model().short_name(), "minilm-l6-q");
  EXPECT_EQ(ModelType::default_model().name(), "sentence-transformers/all-MiniLM-L6-v2 (quantized)");
  EXPECT_EQ(ModelType(ModelType::BGEBaseENV15).dimensions(), 768u);
  EXPECT_EQ(ModelType(ModelType::MxbaiEmbedLargeV1).name(), "mixedbread-ai/mxbai-embed-large-v1");
  EXPECT_EQ(ModelType(ModelType::ModernBertEmbedLarge).dimensions(), 1024u);
  EXPECT_EQ(ModelType(ModelType::MultilingualE5Small).name(), "intfloat/multilingual-e5-small");
  EXPECT_EQ(ModelType(ModelType::NomicEmbedTextV1).default_batch_size(), 128u);
}

TEST(ModelTypeTest, PackageModels) {
  EXPECT_EQ(ModelType(ModelType::ParaphraseMiniLML6V2).embedding_model(),
            corvane::EmbeddingModel::ParaphraseMLMiniLML12V2);  // although the long name says L6
  EXPECT_EQ(ModelType(ModelType::AllMiniLML6V2Q).embedding_model(), corvane::EmbeddingModel::AllMiniLML6V2Q);
  EXPECT_EQ(ModelType(ModelType::BGELargeENV15).embedding_model(), corvane::EmbeddingModel::BGELargeENV15);
  for (const ModelType model : ModelType::all()) {
    const corvane::ModelInfo* info = corvane::get_model_info(model.embedding_model());
    ASSERT_NE(info, nullptr) << model.short_name();
    EXPECT_EQ(info->dim, model.dimensions()) << model.short_name();  // the store checks vector lengths
  }
  // The recorded long name and the repository the files come from are the same text here.
  EXPECT_EQ(corvane::get_model_info(ModelType(ModelType::MultilingualE5Small).embedding_model())->hub_repo,
            ModelType(ModelType::MultilingualE5Small).name());
}

}  // namespace
}  // namespace vexdig
