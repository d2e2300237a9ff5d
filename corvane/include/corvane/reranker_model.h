// The catalogue of cross-encoder reranking models. Reranking always reads the model
// output "logits", so a row holds only where the files live.
//
//   RerankerModelInfo info = get_reranker_model_info(RerankerModel::JinaRerankerV1TurboEn);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

enum class RerankerModel : std::uint8_t {
  BgeRerankerBase,
  BgeRerankerV2M3,
  JinaRerankerV1TurboEn,
  JinaRerankerV2BaseMultilingual,
};

struct RerankerModelInfo {
  std::string description;
  std::string hub_repo;
  std::string model_file;
  std::vector<std::string> extra_files;
  RerankerModel model{};
};

// The row of `model`, as a copy. corvane::Error "Model not found in supported models
// list. This is a bug - please report it." when it has none.
[[nodiscard]] RerankerModelInfo get_reranker_model_info(RerankerModel model);

// The display text: the row's `hub_repo`. corvane::Error when the model has no row.
[[nodiscard]] std::string to_string(RerankerModel model);

}  // namespace corvane
