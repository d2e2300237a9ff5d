// The `search` command: answers one query over a project's store.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "embed/model_type.h"

namespace vexdig {

// The options of `vexdig search`, defaults as the command line gives them.
struct SearchOptions {
  std::string query;
  std::size_t max_results = 25;
  std::size_t per_file = 1;
  bool content = false;
  bool scores = false;
  bool compact = false;
  bool sync = false;
  bool json = false;                // the dispatch has already set QUIET_MODE for it
  std::optional<std::string> path;  // project folder; absent means "."
  bool vector_only = false;
  float rrf_k = 20.0f;
  bool rerank = false;
  std::size_t rerank_top = 50;
  std::optional<std::string> filter_path;
};

// Runs the search; `model` is the validated global --model (absent: the store's model).
// Throws vexdig::Error on failure.
void run_search(const SearchOptions& options, std::optional<ModelType> model);

}  // namespace vexdig
