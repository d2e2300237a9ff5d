/*
 * Looks up reranker models in a fixed table, by linear search on the enum value. Both lookups
 * build the table afresh and throw when no row matches, so an enumerator added without a row
 * compiles but fails at run time.
 */
#include "corvane/reranker_model.h"

#include <fmt/format.h>

#include "corvane/error.h"

namespace corvane {
namespace {

// Built on every lookup: lookups happen a handful of times per process.
std::vector<RerankerModelInfo> reranker_model_rows() {
  using enum RerankerModel;
  return {
      {"reranker model for English and Chinese", "BAAI/bge-reranker-base", "onnx/model.onnx", {}, BgeRerankerBase},
      {"reranker model for multilingual",
       "rozgo/bge-reranker-v2-m3",
       "model.onnx",
       {"model.onnx.data"},
       BgeRerankerV2M3},
      {"reranker model for English", "jinaai/jina-reranker-v1-turbo-en", "onnx/model.onnx", {}, JinaRerankerV1TurboEn},
      {"reranker model for multilingual",
       "jinaai/jina-reranker-v2-base-multilingual",
       "onnx/model.onnx",
       {},
       JinaRerankerV2BaseMultilingual},
  };
}

}  // namespace

RerankerModelInfo get_reranker_model_info(RerankerModel model) {
  for (RerankerModelInfo& row : reranker_model_rows()) {
    // The loop keeps the temporary table alive until it ends, and nobody else sees that table, so
    // the row can be moved out instead of copied.
    if (row.model == model) return std::move(row);
  }
  throw Error("Model not found in supported models list. This is a bug - please report it.");
}

std::string to_string(RerankerModel model) {
  for (RerankerModelInfo& row : reranker_model_rows()) {
    if (row.model == model) return std::move(row.hub_repo);
  }
  throw Error(fmt::format("Cannot display reranker model {}: it has no catalogue row", static_cast<int>(model)));
}

}  // namespace corvane
