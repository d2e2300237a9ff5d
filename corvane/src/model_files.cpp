/*
 * Brings a catalogue model's files into the local cache and builds its tokenizer from them. The
 * two fetch functions for models look up the catalogue row, make a hub client, and get the graph
 * first and then the extra files; the repository handle they return is what fetch_tokenizer_files
 * takes later. The embedding variant lets environment variables override the cache folder and
 * endpoint, while the reranker variant uses its arguments alone.
 */
#include "model_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "corvane/error.h"
#include "corvane/tokenizer_files.h"
#include "env.h"

namespace corvane::detail {
namespace {

// Runs `body` and returns its result; a standard exception is wrapped in an Error that carries
// `context` as message and the original as cause.
template <typename Body>
auto with_context(const std::string& context, Body&& body) {
  try {
    return body();
  } catch (const std::exception& cause) {
    throw Error(context, cause);
  }
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // An empty file sets the fail bit on `content`, not on `in`, so it passes the check below and
  // gives an empty string.
  if (in) content << in.rdbuf();
  if (!in || in.bad())
    throw Error(fmt::format("Could not read {}: {}", path.string(), std::strerror(errno)), ErrorKind::Io);
  return content.str();
}

}  // namespace

FetchedModel fetch_embedding_model(EmbeddingModel model, const std::filesystem::path& cache_dir, bool show_progress) {
  const ModelInfo* info = &require_model_info(model);
  HubClientOptions options;
  options.cache_dir = unicode_env("HF_HOME").value_or(cache_dir.string());
  options.endpoint = unicode_env("HF_ENDPOINT").value_or(std::string(kDefaultHubEndpoint));
  options.progress = show_progress;
  const HubClient client = HubClient::build(std::move(options));
  HubRepo repo = client.model(info->hub_repo, "main");

  auto model_path =
      with_context(fmt::format("Failed to retrieve {}", info->model_file), [&] { return repo.get(info->model_file); });
  // These calls serve only to fill the cache, so the returned paths are dropped. The first failure
  // ends the whole fetch.
  for (const std::string& extra : info->extra_files) {
    (void)with_context(fmt::format("Failed to retrieve {}", extra), [&] { return repo.get(extra); });
  }
  return FetchedModel{std::move(repo), std::move(model_path)};
}

FetchedModel fetch_reranker_model(RerankerModel model, const std::filesystem::path& cache_dir, bool show_progress,
                                  std::string_view endpoint) {
  HubClientOptions options;
  options.cache_dir = cache_dir;
  options.endpoint = std::string(endpoint);
  options.progress = show_progress;
  // Declared outside the try block so that only a failure to build the client gets the message
  // below; later errors carry their own context.
  std::optional<HubClient> client;
  try {
    client = HubClient::build(std::move(options));
  } catch (const std::exception& error) {
    throw Error(fmt::format("Failed to build API from cache: {}", error.what()));
  }
  HubRepo repo = client->model(to_string(model), "main");

  const RerankerModelInfo info = get_reranker_model_info(model);
  auto model_path = with_context(fmt::format("Failed to retrieve model file: {}", info.model_file),
                                 [&] { return repo.get(info.model_file); });
  for (const std::string& extra : info.extra_files) {
    (void)with_context(fmt::format("Failed to retrieve additional file: {}", extra), [&] { return repo.get(extra); });
  }
  return FetchedModel{std::move(repo), std::move(model_path)};
}

// All four files are required: a failed download or read throws before build_tokenizer is reached.
Tokenizer fetch_tokenizer_files(const HubRepo& repo, std::size_t max_length) {
  TokenizerFiles files;
  files.tokenizer_json = read_whole_file(repo.get("tokenizer.json"));
  files.config_json = read_whole_file(repo.get("config.json"));
  files.special_tokens_map_json = read_whole_file(repo.get("special_tokens_map.json"));
  files.tokenizer_config_json = read_whole_file(repo.get("tokenizer_config.json"));
  return build_tokenizer(files, max_length);
}

}  // namespace corvane::detail
