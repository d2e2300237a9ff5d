// The cross-encoder reranker of `search --rerank`: scores each (query, document) pair with
// the package's English turbo reranker and blends that relevance with the search's own
// fusion scores.
//
//   NeuralReranker reranker = NeuralReranker::create();
//   auto order = reranker.rerank(query, documents, fusion_scores);  // (index, score), best first
//
// Thread safety: `rerank` is const and keeps no state; several may run at once.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/text_rerank.h"

namespace vexdig {

struct RerankedDocument {
  std::size_t index = 0;  // position in the documents passed to `rerank`
  float score = 0;        // the blended score
  friend bool operator==(const RerankedDocument&, const RerankedDocument&) = default;
};

class NeuralReranker {
 public:
  // Weights of the cross-encoder's relevance and of the normalised fusion score.
  static constexpr float kModelWeight = 0.575f;
  static constexpr float kFusionWeight = 0.425f;

  // Loads the model from the model cache, downloading what is missing. Unless QUIET_MODE
  // is set, prints "Loading reranker model: <name>" before and "Reranker model loaded
  // successfully!" after a successful load. Throws vexdig::Error with the package's message
  // and causes, nothing added.
  [[nodiscard]] static NeuralReranker create();

  // One entry per document, by blended score, highest first: sigmoid(logit) × 0.575 +
  // (fusion − min) / max(max − min, 0.0001) × 0.425, min and max over the fusion scores
  // skipping NaN. A stable sort on the cross-encoder's order; NaN compares equal to
  // everything. No documents: an empty list. vexdig::Error "Documents and RRF scores must
  // have same length" when the two lists differ, and the package's scoring errors.
  [[nodiscard]] std::vector<RerankedDocument> rerank(std::string_view query, std::span<const std::string> documents,
                                                     std::span<const float> fusion_scores) const;

  [[nodiscard]] const std::string& model_name() const { return model_name_; }

  // The blend of cross-encoder results (best first, as `TextRerank::rerank` gives them)
  // with the fusion scores of all documents.
  [[nodiscard]] static std::vector<RerankedDocument> blend(const std::vector<corvane::RerankResult>& results,
                                                           std::span<const float> fusion_scores);

 private:
  NeuralReranker(corvane::TextRerank model, std::string model_name)
      : model_(std::move(model)), model_name_(std::move(model_name)) {}

  corvane::TextRerank model_;
  std::string model_name_;
};

}  // namespace vexdig
