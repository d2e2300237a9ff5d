// Fetching the graph and the extra files of a catalogue model into the model cache, in
// the order a model load needs them. The tokenizer files are fetched later, through the
// returned repository handle, once the ONNX session exists.
#pragma once

#include <filesystem>
#include <string_view>

#include "corvane/embedding_model.h"
#include "corvane/hub_client.h"
#include "corvane/reranker_model.h"
#include "corvane/tokenizer.h"

namespace corvane::detail {

struct FetchedModel {
  HubRepo repo;                      // for the tokenizer files
  std::filesystem::path model_path;  // local path of the graph; the extra files lie beside it
};

// The hub client's cache folder is `HF_HOME` when set and valid UTF-8, else `cache_dir`;
// the endpoint is `HF_ENDPOINT` when set and valid UTF-8, else the public hub. Errors: the
// client's own when it cannot be built; "Model {name} not found. ..." for a model without
// a row; "Failed to retrieve {path}" with the client's error as cause.
[[nodiscard]] FetchedModel fetch_embedding_model(EmbeddingModel model, const std::filesystem::path& cache_dir,
                                                 bool show_progress);

// Always `cache_dir` and `endpoint` (the environment is not read). Errors: "Failed to build
// API from cache: {error}"; "Failed to retrieve model file: {path}" and "Failed to retrieve
// additional file: {path}", each with the client's error as cause.
[[nodiscard]] FetchedModel fetch_reranker_model(RerankerModel model, const std::filesystem::path& cache_dir,
                                                bool show_progress, std::string_view endpoint = kDefaultHubEndpoint);

// Gets "tokenizer.json", "config.json", "special_tokens_map.json" and
// "tokenizer_config.json" from `repo` in this order, reading each before fetching the next,
// and builds the model's tokenizer with `max_length`. The client's and the file system's
// errors pass unchanged; then those of building the tokenizer.
[[nodiscard]] Tokenizer fetch_tokenizer_files(const HubRepo& repo, std::size_t max_length);

}  // namespace corvane::detail
