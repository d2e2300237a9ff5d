// The steps of a reranking pass apart from the model and the tokenizer: cutting the
// documents into batches, reading each batch's scores from the "logits" output, and
// ordering the results. The scoring of one batch is given as a function.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "corvane/text_rerank.h"
#include "onnx_session.h"

namespace corvane::detail {

// One score per document of the batch, in order.
using ScoreBatch = std::function<std::vector<float>(std::span<const std::string> documents)>;

// The first column of the [batch, n] output "logits" among `outputs`. corvane::Error
// "Output does not contain 'logits' key" when there is none, "Failed to extract logits
// tensor: ..." when it is not a float tensor of that shape.
[[nodiscard]] std::vector<float> first_logit_column(const std::vector<ModelOutput>& outputs, std::size_t batch);

// Scores the documents in consecutive batches of `batch_size` (corvane::Error when it is
// 0) and gives one result per document, highest score first in the total order of floats;
// equal scores keep document order. The first failing batch ends the pass.
[[nodiscard]] std::vector<RerankResult> rerank_in_batches(std::span<const std::string> documents,
                                                          std::size_t batch_size, bool return_documents,
                                                          const ScoreBatch& score_batch);

}  // namespace corvane::detail
