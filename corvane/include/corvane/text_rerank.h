// The runner of one cross-encoder (reranking) model: its files, ONNX session and
// tokenizer. The scoring pass reads the model output "logits".
//
//   corvane::RerankInitOptions options;
//   options.model_name = corvane::RerankerModel::JinaRerankerV1TurboEn;
//   auto reranker = corvane::TextRerank::try_new(std::move(options));
//   auto results = reranker.rerank("parse config", documents, false);  // best first
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/cache_dir.h"
#include "corvane/execution_provider.h"
#include "corvane/reranker_model.h"

namespace corvane {

class TextRerank;
struct RerankInitOptions;
namespace detail {
// TextRerank::try_new with another hub endpoint than the public one (for tests).
[[nodiscard]] TextRerank load_text_rerank(RerankInitOptions options, std::string_view endpoint);
}  // namespace detail

struct RerankInitOptions {
  std::vector<ExecutionProvider> execution_providers;         // registered in order; none by default
  std::filesystem::path cache_dir = common::get_cache_dir();  // `HF_HOME` plays no part
  std::size_t max_length = 512;  // tokens per (query, document) pair, capped by the model's maximum
  bool show_download_progress = true;
  RerankerModel model_name = RerankerModel::JinaRerankerV1TurboEn;
};

// The score of one document of a reranking pass.
struct RerankResult {
  std::optional<std::string> document;  // the document itself, when asked for
  float score = 0;                      // the raw relevance logit of the (query, document) pair
  std::size_t index = 0;                // position in the documents passed in
};

class TextRerank {
 public:
  // Fetches the graph and its extra files from the public hub into `cache_dir`, creates
  // the ONNX session, then fetches the tokenizer files and builds the tokenizer.
  // corvane::Error on any failure: "Failed to build API from cache: ...", "Failed to
  // retrieve model file: ...", "Failed to retrieve additional file: ...", ONNX Runtime's
  // and the tokenizer's errors.
  [[nodiscard]] static TextRerank try_new(RerankInitOptions options);

  // The catalogue row of `model`, as a copy.
  [[nodiscard]] static RerankerModelInfo get_model_info(RerankerModel model);

  TextRerank(TextRerank&&) noexcept;
  TextRerank& operator=(TextRerank&&) noexcept;
  ~TextRerank();

  // True when the graph has an input named exactly "token_type_ids".
  [[nodiscard]] bool needs_token_type_ids() const;

  // Scores every (query, document) pair in batches of `batch_size` (default 256): one
  // result per document, highest score first in the total order of floats, equal scores
  // in document order. corvane::Error on the first failure, nothing of the pass returned:
  // "Failed to encode batch" (the tokenizer's error as cause), "Tokenizer returned empty
  // encodings", "Output does not contain 'logits' key", "Failed to extract logits tensor:
  // ...". Several passes may run at once.
  [[nodiscard]] std::vector<RerankResult> rerank(std::string_view query, std::span<const std::string> documents,
                                                 bool return_documents,
                                                 std::optional<std::size_t> batch_size = std::nullopt) const;

 private:
  friend TextRerank detail::load_text_rerank(RerankInitOptions, std::string_view);
  struct Impl;
  explicit TextRerank(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
