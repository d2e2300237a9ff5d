/*
 * Turns a per-batch scoring function into one ranked list over all documents. Scores are gathered
 * in document order, paired with their document positions, and only then sorted, so batch
 * boundaries have no part in the ordering step. first_logit_column serves scoring functions that
 * run a model: it checks the output's shape before it reads one score per row.
 */
#include "rerank_pipeline.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "corvane/error.h"

namespace corvane::detail {
namespace {

// A key whose signed order is the total order of floats: -NaN < -inf < ... < -0 < +0 <
// ... < +inf < +NaN.
std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // For a negative float the shifts give 0x7FFFFFFF, which flips every bit but the sign, so a
  // larger magnitude becomes a smaller key: -2.0 maps to 0xBFFFFFFF, below -1.0 at 0xC07FFFFF. For
  // other values the mask is 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

std::vector<float> first_logit_column(const std::vector<ModelOutput>& outputs, std::size_t batch) {
  const auto logits =
      std::find_if(outputs.begin(), outputs.end(), [](const ModelOutput& output) { return output.name == "logits"; });
  if (logits == outputs.end()) throw Error("Output does not contain 'logits' key");
  TensorView view;
  try {
    view = logits->float_view();
  } catch (const std::exception& e) {
    throw Error(std::string("Failed to extract logits tensor: ") + e.what());
  }
  if (view.shape.size() != 2 || view.shape[0] != static_cast<std::int64_t>(batch) || view.shape[1] < 1) {
    throw Error(fmt::format("Failed to extract logits tensor: shape [{}] where [{}, n] was expected",
                            fmt::join(view.shape, ", "), batch));
  }
  const auto columns = static_cast<std::size_t>(view.shape[1]);
  std::vector<float> scores(batch);
  // Row-major layout: with shape [2, 3] the scores are elements 0 and 3.
  for (std::size_t row = 0; row < batch; ++row) scores[row] = view.data[row * columns];
  return scores;
}

std::vector<RerankResult> rerank_in_batches(std::span<const std::string> documents, std::size_t batch_size,
                                            bool return_documents, const ScoreBatch& score_batch) {
  if (batch_size == 0) throw Error("The batch size must be at least 1");
  std::vector<float> scores;
  scores.reserve(documents.size());
  for (std::size_t start = 0; start < documents.size(); start += batch_size) {
    // The last batch may be short: 600 documents in batches of 256 give 256, 256 and 88.
    const auto batch = documents.subspan(start, std::min(batch_size, documents.size() - start));
    const std::vector<float> batch_scores = score_batch(batch);
    // Scores are matched to documents by position alone, so one missing or extra score would shift
    // all later ones.
    if (batch_scores.size() != batch.size()) {
      throw Error(
          fmt::format("The model gave {} scores for a batch of {} documents", batch_scores.size(), batch.size()));
    }
    scores.insert(scores.end(), batch_scores.begin(), batch_scores.end());
  }

  std::vector<RerankResult> results;
  results.reserve(documents.size());
  for (std::size_t index = 0; index < documents.size(); ++index) {
    RerankResult result;
    if (return_documents) result.document = documents[index];
    result.score = scores[index];
    result.index = index;
    results.push_back(std::move(result));
  }
  // Comparing keys instead of floats keeps the ordering valid when a score is NaN, which a plain >
  // would not.
  std::stable_sort(results.begin(), results.end(), [](const RerankResult& a, const RerankResult& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  return results;
}

}  // namespace corvane::detail
