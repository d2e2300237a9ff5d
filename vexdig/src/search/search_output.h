// The JSON document of `search --json`: the query, its hits and, with --scores, the timers.
// One compact line, keys in the order of the fields below, optional keys left out when
// absent (never null), scores as the shortest text that reads back as the same f32 (1/21
// is 0.04761905) and null when not finite.
//
//   SearchOutput output{query, to_search_hits(results), std::nullopt};
//   fmt::print("{}\n", write_search_json(output));
//
// The MCP server's tools answer with the same SearchHit keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vectordb/vector_store.h"

namespace vexdig::search {

struct SearchHit {
  std::string path;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::string kind;
  std::string content;
  float score = 0;
  std::optional<std::string> signature;
  std::optional<std::string> context_prev;
  std::optional<std::string> context_next;
};

// Whole milliseconds, rounded down.
struct SearchTiming {
  std::uint64_t total_ms = 0;
  std::uint64_t embed_ms = 0;
  std::uint64_t search_ms = 0;
  std::optional<std::uint64_t> rerank_ms;  // present whenever --rerank was given
};

struct SearchOutput {
  std::string query;
  std::vector<SearchHit> results;
  std::optional<SearchTiming> timing;  // only with --scores
};

// The five timers of one search; a step that did not run stays zero.
struct SearchDurations {
  std::chrono::nanoseconds database_load{0};
  std::chrono::nanoseconds model_load{0};
  std::chrono::nanoseconds query_embed{0};
  std::chrono::nanoseconds search{0};  // vector search, full-text search, fusion, assembly
  std::chrono::nanoseconds rerank{0};

  [[nodiscard]] std::chrono::nanoseconds total() const {
    return database_load + model_load + query_embed + search + rerank;
  }
};

[[nodiscard]] SearchTiming search_timing(const SearchDurations& durations, bool rerank_requested);

[[nodiscard]] std::vector<SearchHit> to_search_hits(std::span<const vectordb::VectorHit> hits);

// The document as one line of JSON, without a line end. Texts must be valid UTF-8 (the
// store's records are); they are written as UTF-8 with ", \ and control characters escaped.
[[nodiscard]] std::string write_search_json(const SearchOutput& output);

}  // namespace vexdig::search
