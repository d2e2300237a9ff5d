// The model tables and the cache folder rule.
#include <gtest/gtest.h>

#include <set>

#include "corvane/cache_dir.h"
#include "corvane/embedding_model.h"
#include "corvane/error.h"
#include "corvane/reranker_model.h"
#include "env.h"
#include "support/fixture_hub.h"

namespace corvane {
namespace {

using corvane_test::ScopedEnv;

TEST(EmbeddingCatalogue, DefaultModelRow) {
  const ModelInfo* info = get_model_info(EmbeddingModel::AllMiniLML6V2Q);
  // ASSERT ends the test here, so the checks below never dereference a null row.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dim, 384u);
  EXPECT_EQ(info->model_file, "onnx/model_quantized.onnx");
  EXPECT_TRUE(info->extra_files.empty());
  EXPECT_FALSE(info->output_choice.has_value());
  EXPECT_EQ(info->model, EmbeddingModel::AllMiniLML6V2Q);
  EXPECT_EQ(pooling_of(EmbeddingModel::AllMiniLML6V2Q), Pooling::Mean);
  EXPECT_EQ(quantization_of(EmbeddingModel::AllMiniLML6V2Q), QuantizationKind::Dynamic);
}

TEST(EmbeddingCatalogue, EmbeddingGemmaRow) {
  const ModelInfo* info = get_model_info(EmbeddingModel::EmbeddingGemma300M);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dim, 768u);
  // The weights sit in a separate file next to the graph, so the row has to list it for the model
  // to be complete.
  EXPECT_EQ(info->extra_files, std::vector<std::string>{"onnx/model.onnx_data"});
  ASSERT_TRUE(info->output_choice.has_value());
  // This row picks its output by name, whereas the default model's row leaves the choice empty.
  EXPECT_EQ(*info->output_choice, OutputChoice(OutputNamed{"sentence_embedding"}));
  EXPECT_EQ(model_name(EmbeddingModel::EmbeddingGemma300M), "EmbeddingGemma300M");
  EXPECT_EQ(to_string(EmbeddingModel::EmbeddingGemma300M), "onnx-community/embeddinggemma-300m-ONNX");
}

// Two rows may name the same repository, so the repository name alone does not identify a model;
// the graph file tells the siblings apart.
TEST(EmbeddingCatalogue, QuantizedSiblingsShareTheRepositoryNotTheGraph) {
  const ModelInfo& plain = require_model_info(EmbeddingModel::NomicEmbedTextV15);
  const ModelInfo& quantized = require_model_info(EmbeddingModel::NomicEmbedTextV15Q);
  EXPECT_EQ(to_string(EmbeddingModel::NomicEmbedTextV15), "nomic-ai/nomic-embed-text-v1.5");
  EXPECT_EQ(to_string(EmbeddingModel::NomicEmbedTextV15Q), "nomic-ai/nomic-embed-text-v1.5");
  EXPECT_NE(plain.model_file, quantized.model_file);
}

TEST(EmbeddingCatalogue, LookupsGiveTheSameRow) {
  // Compares the pointers, not the contents, so a lookup that built a new row on each call would
  // fail.
  EXPECT_EQ(get_model_info(EmbeddingModel::BGESmallENV15), get_model_info(EmbeddingModel::BGESmallENV15));
}

// Every ordinal has a complete row of its own, with the pooling and quantization columns.
TEST(EmbeddingCatalogue, EveryOrdinalHasItsRow) {
  // The sets hold enum ordinals, so inserting or reordering enumerators shifts their meaning and
  // they must be updated together with the enum. Ordinals in neither quantization set are expected
  // to be None, and those outside cls to use mean pooling.
  const std::set<int> cls = {5, 6, 7, 8, 9, 10, 17, 18, 23, 24, 25, 26, 27, 28};
  const std::set<int> dynamic = {1, 3, 13, 24, 26, 28};
  const std::set<int> static_quant = {6, 8, 10, 15};
  std::set<std::string> names;
  // Covers ordinals 0 to 31. A model added at the end is checked only once this bound and the name
  // count below are raised.
  for (int ordinal = 0; ordinal < 32; ++ordinal) {
    // Adds the ordinal to each failure message, which would otherwise not say which row broke.
    SCOPED_TRACE(ordinal);
    const auto model = static_cast<EmbeddingModel>(ordinal);
    const ModelInfo* info = get_model_info(model);
    ASSERT_NE(info, nullptr);
    // Catches a row stored under the wrong ordinal, which the checks for non-empty fields would
    // let through.
    EXPECT_EQ(info->model, model);
    EXPECT_FALSE(info->description.empty());
    EXPECT_NE(info->hub_repo.find('/'), std::string::npos);
    EXPECT_TRUE(info->model_file.ends_with(".onnx"));
    EXPECT_GT(info->dim, 0u);
    // Only the last ordinal, 31, may carry an explicit output choice.
    EXPECT_EQ(info->output_choice.has_value(), ordinal == 31);
    EXPECT_EQ(pooling_of(model), cls.contains(ordinal) ? Pooling::Cls : Pooling::Mean);
    const auto expected_quant = dynamic.contains(ordinal)        ? QuantizationKind::Dynamic
                                : static_quant.contains(ordinal) ? QuantizationKind::Static
                                                                 : QuantizationKind::None;
    EXPECT_EQ(quantization_of(model), expected_quant);
    // Compares two truth values, so it works both ways: each statically quantized row must use
    // this file name, and no other row may.
    EXPECT_EQ(static_quant.contains(ordinal), info->model_file == "model_optimized.onnx");
    names.insert(std::string(model_name(model)));
  }
  // The set drops duplicates, so a smaller size means that two ordinals share a name.
  EXPECT_EQ(names.size(), 32u);
  EXPECT_EQ(require_model_info(EmbeddingModel::MultilingualE5Large).extra_files,
            std::vector<std::string>{"model.onnx_data"});
  EXPECT_EQ(to_string(EmbeddingModel::MultilingualE5Small), "intfloat/multilingual-e5-small");
  EXPECT_EQ(require_model_info(EmbeddingModel::MxbaiEmbedLargeV1Q).description,
            "Quantized " + require_model_info(EmbeddingModel::MxbaiEmbedLargeV1).description);
}

TEST(EmbeddingCatalogue, ModelWithoutRowFailsToDisplayAndLoad) {
  // A value far outside the 32 known ordinals. The pointer lookup answers with null, while the
  // functions that return a value have no such answer and must throw.
  const auto unknown = static_cast<EmbeddingModel>(200);
  EXPECT_EQ(get_model_info(unknown), nullptr);
  EXPECT_THROW((void)to_string(unknown), Error);
  EXPECT_THROW((void)pooling_of(unknown), Error);
}

TEST(RerankerCatalogue, Rows) {
  EXPECT_EQ(to_string(RerankerModel::JinaRerankerV1TurboEn), "jinaai/jina-reranker-v1-turbo-en");
  const RerankerModelInfo m3 = get_reranker_model_info(RerankerModel::BgeRerankerV2M3);
  EXPECT_EQ(m3.model_file, "model.onnx");
  EXPECT_EQ(m3.extra_files, std::vector<std::string>{"model.onnx.data"});
  EXPECT_EQ(m3.model, RerankerModel::BgeRerankerV2M3);
  const RerankerModelInfo base = get_reranker_model_info(RerankerModel::BgeRerankerBase);
  EXPECT_EQ(base.hub_repo, "BAAI/bge-reranker-base");
  EXPECT_EQ(base.description, "reranker model for English and Chinese");
  // A plain EXPECT_THROW would not check the text, so the error is caught by hand. FAIL reports
  // the case where nothing is thrown, and the comparison pins the exact message.
  try {
    (void)get_reranker_model_info(static_cast<RerankerModel>(9));
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Model not found in supported models list. This is a bug - please report it.");
  }
  EXPECT_THROW((void)to_string(static_cast<RerankerModel>(9)), Error);
}

// Each block has its own ScopedEnv, so a setting lasts only for the check beside it.
TEST(CacheDir, FollowsTheEnvironment) {
  {
    const ScopedEnv unset("CORVANE_CACHE_DIR", std::nullopt);
    EXPECT_EQ(common::get_cache_dir(), ".corvane_cache");
  }
  {
    // The value is used exactly as given, including the space in the folder name.
    const ScopedEnv absolute("CORVANE_CACHE_DIR", "/var/cache/models dir");
    EXPECT_EQ(common::get_cache_dir(), "/var/cache/models dir");
  }
  {
    const ScopedEnv empty("CORVANE_CACHE_DIR", "");
    EXPECT_EQ(common::get_cache_dir(), "");
  }
  {
    // The bytes FF and FE never occur in UTF-8. Such a value gives the same default folder as an
    // unset variable, not an error.
    const ScopedEnv not_unicode("CORVANE_CACHE_DIR", "/tmp/\xff\xfe");
    EXPECT_EQ(common::get_cache_dir(), ".corvane_cache");
  }
}

TEST(Utf8Check, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The accepted samples cover characters of one to four bytes. Each rejected one breaks a
  // different rule: C0 AF spells a slash in two bytes, ED A0 80 would decode to U+D800, and F4 90
  // 80 80 to U+110000, one past the last code point.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},  // é € 😀
      {"\xc3", false},                                      // cut short
      {"\xc0\xaf", false},                                  // overlong
      {"\xed\xa0\x80", false},                              // surrogate
      {"\xf4\x90\x80\x80", false},                          // past U+10FFFF
      {"\x80", false},                                      // lone continuation byte
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the streamed bytes
  // show which one failed.
  for (const Case& c : cases) EXPECT_EQ(detail::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace corvane
