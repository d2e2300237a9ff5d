/*
 * Runs an embedding model over texts in consecutive groups and joins the results in input order.
 * Embedder::load wraps the package model in two callbacks, one for vectors and one for token
 * counts, and the other methods work only through these. Failures of loading and embedding leave
 * as the program's own Error, while a failed token count is merely reported as absent.
 */
#include "embed/embedder.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/error.h"
#include "corvane/error.h"
#include "corvane/text_embedding.h"
#include "file/utf8.h"

namespace vexdig {
namespace {

// Texts per group when VEXDIG_BATCH_SIZE holds something that is not a number.
constexpr std::size_t kUnparsableGroupSize = 256;

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // std::from_chars accepts no leading plus sign. Only one is removed, so "+64" gives 64 while
  // "++64" and a lone "+" are refused below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, this catches overflow: 18446744073709551616 is one more than 64 bits
  // can hold.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The package's error as the program's, its message after `prefix`.
Error package_error(std::string_view prefix, const std::exception& error) {
  // Only the package's own error type carries a list of causes; for other exceptions the list
  // stays empty and the message alone is kept.
  const auto* package = dynamic_cast<const corvane::Error*>(&error);
  return Error(fmt::format("{}{}", prefix, error.what()),
               package != nullptr ? package->causes() : std::vector<std::string>{});
}

}  // namespace

std::size_t Embedder::group_size(std::optional<std::string_view> variable, ModelType model_type) {
  if (!variable || !is_valid_utf8(*variable)) return model_type.default_batch_size();
  const std::optional<std::uint64_t> parsed = parse_unsigned(*variable);
  if (!parsed) return kUnparsableGroupSize;
  // Groups of 0 texts would never end; 0 asks for the model's own default.
  if (*parsed == 0) return model_type.default_batch_size();
  return static_cast<std::size_t>(*parsed);
}

Embedder Embedder::load(ModelType model_type) {
  corvane::TextInitOptions options;
  options.model_name = model_type.embedding_model();
  options.cache_dir = corvane::common::get_cache_dir();
  options.max_length = 512;
  options.show_download_progress = true;
  options.execution_providers = {corvane::ExecutionProvider::cpu(/*use_arena=*/true)};
  try {
    auto model = std::make_shared<const corvane::TextEmbedding>(corvane::TextEmbedding::try_new(std::move(options)));
    // Both callbacks share ownership of the model, which therefore lives as long as any copy of
    // the embedder holding them.
    return Embedder([model](std::span<const std::string> texts) { return model->embed(texts); }, model_type,
                    [model](std::span<const std::string> texts) { return model->token_counts(texts); });
  } catch (const std::exception& e) {
    throw package_error("Failed to initialize embedding model: ", e);
  }
}

std::vector<std::vector<float>> Embedder::embed_batch(std::span<const std::string> texts) const {
  const char* variable = std::getenv("VEXDIG_BATCH_SIZE");
  const std::size_t group =
      group_size(variable ? std::optional<std::string_view>(variable) : std::nullopt, model_type_);
  std::vector<std::vector<float>> vectors;
  vectors.reserve(texts.size());
  // The step must be at least 1, which group_size ensures for a set value by replacing 0. With
  // groups of 256, 600 texts run as 256, 256 and 88.
  for (std::size_t start = 0; start < texts.size(); start += group) {
    const auto texts_of_group = texts.subspan(start, std::min(group, texts.size() - start));
    std::vector<std::vector<float>> group_vectors;
    try {
      group_vectors = run_(texts_of_group);
    } catch (const std::exception& e) {
      throw package_error("Failed to generate embeddings: ", e);
    }
    // Checked per group, because one missing vector would shift all later ones and pair them with
    // the wrong texts.
    if (group_vectors.size() != texts_of_group.size()) {
      throw Error(fmt::format("Failed to generate embeddings: the model gave {} vectors for {} texts",
                              group_vectors.size(), texts_of_group.size()));
    }
    std::move(group_vectors.begin(), group_vectors.end(), std::back_inserter(vectors));
  }
  return vectors;
}

std::optional<std::vector<std::size_t>> Embedder::token_counts(std::span<const std::string> texts) const {
  // An empty std::function would throw when called, so an embedder built without a counter answers
  // here.
  if (!count_tokens_) return std::nullopt;
  try {
    std::vector<std::size_t> counts = count_tokens_(texts);
    // A list of another length could not be matched to the texts by position, so it counts as no
    // answer.
    if (counts.size() != texts.size()) return std::nullopt;
    return counts;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vexdig
