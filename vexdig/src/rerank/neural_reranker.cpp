/*
 * Loads a cross-encoder model and reorders documents by a mix of its score and the fusion scores
 * from the search. `rerank` checks its input, runs the model and hands the results to `blend`,
 * which brings both scores to a comparable scale, adds them by weight and sorts. Errors of the
 * model package are rethrown as the program's own type on the way out.
 */
#include "rerank/neural_reranker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/error.h"
#include "common/quiet_mode.h"
#include "corvane/cache_dir.h"
#include "corvane/error.h"

namespace vexdig {
namespace {

constexpr corvane::RerankerModel kModel = corvane::RerankerModel::JinaRerankerV1TurboEn;
constexpr float kMinimumRange = 0.0001f;

void print_line(std::string_view line) {
  // Flushed at once so that the loading line shows before the slow load begins.
  fmt::print(stdout, "{}\n", line);
  std::fflush(stdout);
}

// The package's error as the program's: the same message and causes.
template <typename Body>
decltype(auto) as_program_error(Body&& body) {
  // Only the package's error type is translated; other exceptions pass through unchanged.
  try {
    return body();
  } catch (const corvane::Error& e) {
    throw Error(e.message(), e.causes());
  }
}

// Stable merge sort by score, highest first, taking from the right run only when its head
// is strictly greater. Sound for any comparison, so NaN (greater than nothing, less than
// nothing) cannot break it.
void sort_by_score_descending(std::vector<RerankedDocument>& items) {
  std::vector<RerankedDocument> buffer(items.size());
  // Runs double in length each pass: five items are merged at widths 1, 2 and 4. A last run
  // without a partner has `middle` equal to `right` and is simply copied.
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t left = 0; left < items.size(); left += 2 * width) {
      const std::size_t middle = std::min(left + width, items.size());
      const std::size_t right = std::min(left + 2 * width, items.size());
      std::size_t i = left, j = middle, out = left;
      while (i < middle && j < right) buffer[out++] = items[j].score > items[i].score ? items[j++] : items[i++];
      while (i < middle) buffer[out++] = items[i++];
      while (j < right) buffer[out++] = items[j++];
    }
    // The pass wrote its output to the buffer, so the swap makes it the next pass's input and,
    // after the last pass, the result.
    items.swap(buffer);
  }
}

}  // namespace

NeuralReranker NeuralReranker::create() {
  std::string model_name = as_program_error([] { return corvane::to_string(kModel); });
  // Read once, so the two messages are printed or left out together.
  const bool quiet = QUIET_MODE.load();
  if (!quiet) print_line("Loading reranker model: " + model_name);
  corvane::RerankInitOptions options;
  options.model_name = kModel;
  options.cache_dir = corvane::common::get_cache_dir();
  options.max_length = 512;
  options.show_download_progress = true;
  options.execution_providers = {};
  NeuralReranker reranker(as_program_error([&] { return corvane::TextRerank::try_new(std::move(options)); }),
                          std::move(model_name));
  if (!quiet) print_line("Reranker model loaded successfully!");
  return reranker;
}

std::vector<RerankedDocument> NeuralReranker::rerank(std::string_view query, std::span<const std::string> documents,
                                                     std::span<const float> fusion_scores) const {
  if (documents.empty()) return {};
  // `blend` looks up fusion scores by document index without a bounds check, so the lengths must
  // agree before it runs.
  if (documents.size() != fusion_scores.size()) throw Error("Documents and RRF scores must have same length");
  return blend(as_program_error([&] { return model_.rerank(query, documents, false); }), fusion_scores);
}

std::vector<RerankedDocument> NeuralReranker::blend(const std::vector<corvane::RerankResult>& results,
                                                    std::span<const float> fusion_scores) {
  // Starting from the infinities lets the first usable score set both bounds. If every score is
  // NaN, the difference is negative infinity and the range becomes the minimum.
  float min = std::numeric_limits<float>::infinity();
  float max = -std::numeric_limits<float>::infinity();
  for (const float score : fusion_scores) {
    if (std::isnan(score)) continue;
    min = std::min(min, score);
    max = std::max(max, score);
  }
  const float range = std::fmax(max - min, kMinimumRange);  // fmax: an infinite span gives NaN, which it skips

  std::vector<RerankedDocument> blended;
  blended.reserve(results.size());
  for (const corvane::RerankResult& result : results) {
    // The sigmoid maps the unbounded logit to 0..1. With fusion scores 0.01 and 0.03, a logit of 0
    // for the second document gives 0.5 × 0.575 + 1 × 0.425 = 0.7125.
    const float relevance = 1.0f / (1.0f + std::exp(-result.score));
    // Results come in the model's order, so the fusion score is found by the original document
    // index, not by loop position.
    const float fusion = (fusion_scores[result.index] - min) / range;
    blended.push_back(RerankedDocument{result.index, relevance * kModelWeight + fusion * kFusionWeight});
  }
  sort_by_score_descending(blended);
  return blended;
}

}  // namespace vexdig
