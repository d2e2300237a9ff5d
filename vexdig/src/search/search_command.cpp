/*
 * Takes one query from the command's options to printed results. The model is settled first,
 * because its dimensions open the store and the same model must embed the query. A requested sync
 * runs before the store is opened, so the search reads the updated chunks. Retrieval then gives
 * the candidates, which are optionally re-scored, filtered by path, cut to the limit and handed to
 * one of three output forms, with the time of each slow stage collected on the way.
 */
#include "search/search_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/store_path.h"
#include "common/style.h"
#include "embed/embedding_service.h"
#include "rerank/neural_reranker.h"
#include "search/project_sync.h"
#include "search/retrieval.h"
#include "search/search_listing.h"
#include "search/search_output.h"
#include "vectordb/vector_store.h"

namespace vexdig {
namespace {

using vectordb::VectorHit;
using Clock = std::chrono::steady_clock;

// An empty `{}` from choose_model means these defaults. The dimensions stand beside the model
// because a store's own record supplies them separately.
struct ModelChoice {
  ModelType model = ModelType::default_model();
  std::size_t dimensions = ModelType(ModelType::default_model()).dimensions();
};

std::chrono::nanoseconds since(Clock::time_point start) {
  return std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(Clock::now() - start));
}

// Standard error keeps warnings out of the results on standard output.
void warn(const std::string& text) {
  fmt::print(stderr, "{}\n", yellow_text(text));
}

// The global --model, else the model and dimensions that metadata.json records; the default
// model when the file is missing, unreadable or lacks either key.
ModelChoice choose_model(const std::filesystem::path& store_dir, std::optional<ModelType> given) {
  if (given) return {*given, given->dimensions()};
  std::ifstream in(store_dir / "metadata.json", std::ios::binary);
  if (!in) return {};
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // the next check covers it too.
  nlohmann::json metadata = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!metadata.is_object()) return {};
  auto name = metadata.find("model_short_name");
  auto dimensions = metadata.find("dimensions");
  // Both keys are needed together: a negative or fractional dimension count, or a name that is not
  // a string, drops the whole record.
  if (name == metadata.end() || !name->is_string() || dimensions == metadata.end() ||
      !dimensions->is_number_unsigned()) {
    return {};
  }
  std::optional<ModelType> model = ModelType::from_str(name->get<std::string>());
  if (!model) {
    warn("⚠️  Unknown model in metadata, using default");
    return {};
  }
  return {*model, dimensions->get<std::size_t>()};
}

// The results re-scored by the cross-encoder, or unchanged with a warning when it cannot run.
std::vector<VectorHit> rerank(const std::string& query, std::vector<VectorHit> results) {
  // Optional so that construction can fail inside the try while the object lives on for the
  // scoring below.
  std::optional<NeuralReranker> reranker;
  try {
    reranker.emplace(NeuralReranker::create());
  } catch (const std::exception& error) {
    warn(fmt::format("⚠️  Could not load reranker: {}", error.what()));
    return results;
  }
  // Both lists run parallel to `results`, so the index in each reranked document leads back to its
  // hit.
  std::vector<std::string> documents;
  std::vector<float> prior;
  for (const VectorHit& hit : results) {
    documents.push_back(hit.metadata.content);
    prior.push_back(hit.score);
  }
  std::vector<RerankedDocument> order;
  try {
    order = reranker->rerank(query, documents, prior);
  } catch (const std::exception& error) {
    warn(fmt::format("⚠️  Reranking failed: {}", error.what()));
    return results;
  }
  std::vector<VectorHit> reranked;
  reranked.reserve(order.size());
  for (const RerankedDocument& document : order) {
    // Hits are copied in the reranker's order and take its score in place of the retrieval score;
    // `at` throws on an index outside the list.
    reranked.push_back(results.at(document.index));
    reranked.back().score = document.score;
  }
  fmt::print("{}\n", reranked_notice());
  return reranked;
}

// Repeats until no prefix is left, so "././src" becomes "src".
std::string_view without_dot_slash(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  return path;
}

// Whether a stored path passes `--filter-path`: a prefix of the path below the project
// root, or of the stored absolute path itself.
bool passes_filter(std::string_view stored, std::string_view prefix, const std::string& root) {
  // With root "/p/app" and prefix "src", "/p/app/src/a.cpp" is reduced to "src/a.cpp" and passes.
  // The check for '/' after the root keeps "/p/app2/src/a.cpp" from being taken as inside it. The
  // match is plain text, not by path component, so "src" also lets "src2/b.cpp" through.
  if (stored.starts_with(prefix)) return true;
  if (stored.size() > root.size() && stored.starts_with(root) && stored[root.size()] == '/') {
    stored.remove_prefix(root.size() + 1);
  }
  return without_dot_slash(stored).starts_with(prefix);
}

void print_results(const SearchOptions& options, const std::vector<VectorHit>& results,
                   const search::SearchDurations& durations) {
  // JSON wins over compact when both are set, and carries timing only when scores are asked for.
  if (options.json) {
    search::SearchOutput output{.query = options.query, .results = search::to_search_hits(results)};
    if (options.scores) output.timing = search::search_timing(durations, options.rerank);
    fmt::print("{}\n", search::write_search_json(output));
  } else if (options.compact) {
    fmt::print("{}", search::render_compact(results));
  } else {
    fmt::print("{}", search::render_listing(options.query, results,
                                            {.max_results = options.max_results,
                                             .per_file = options.per_file,
                                             .content = options.content,
                                             .scores = options.scores,
                                             .rerank = options.rerank},
                                            durations));
  }
  std::fflush(stdout);
}

}  // namespace

// A missing store, or one whose status cannot be read, is reported on standard output and ends the
// command normally, without an exception.
void run_search(const SearchOptions& options, std::optional<ModelType> model) {
  const std::filesystem::path store_dir = get_db_path(options.path);
  std::error_code status_error;
  if (!std::filesystem::exists(std::filesystem::status(store_dir, status_error)) || status_error) {
    fmt::print("{}\n", red("❌ No database found!"));
    fmt::print("   Run {} first\n", bright_cyan_text("vexdig index"));
    return;
  }
  const ModelChoice choice = choose_model(store_dir, model);
  if (options.sync) search::sync_project(store_dir, choice.model);

  // Timing begins here, so a sync is not part of the reported durations.
  search::SearchDurations durations;
  Clock::time_point clock = Clock::now();
  const vectordb::VectorStore store = vectordb::VectorStore::open(store_dir, choice.dimensions);
  durations.database_load = since(clock);

  clock = Clock::now();
  const EmbeddingService embedder = EmbeddingService::create(choice.model);
  durations.model_load = since(clock);

  clock = Clock::now();
  const std::vector<float> query = embedder.embed_query(options.query);
  durations.query_embed = since(clock);

  clock = Clock::now();
  std::vector<VectorHit> results = search::retrieve(store, store_dir, query, options);
  durations.search = since(clock);

  // Skipping an empty list avoids loading the reranker for nothing.
  if (options.rerank && !results.empty()) {
    clock = Clock::now();
    results = rerank(options.query, std::move(results));
    durations.rerank = since(clock);
  }

  // Filtering comes before the final cut so that the limit counts only hits that pass. It sees
  // just the retrieved candidates, so fewer than max_results may remain.
  if (options.filter_path) {
    const std::string_view prefix = without_dot_slash(*options.filter_path);
    const std::string root = store_dir.parent_path().string();
    std::erase_if(results, [&](const VectorHit& hit) { return !passes_filter(hit.metadata.path, prefix, root); });
  }
  // Matters after reranking, where up to rerank_top hits (50 by default) come in; without it
  // retrieval has already stopped at max_results.
  if (results.size() > options.max_results) results.resize(options.max_results);
  print_results(options, results, durations);
}

}  // namespace vexdig
