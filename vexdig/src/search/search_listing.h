// The terminal forms of the search results: the compact path list and the listing for a
// person (header, optional timing, hit blocks flat or grouped per file). Each function
// gives the text to print, every line ended by a line break, coloured by the process's
// colour rule (common/style.h).
//
//   fmt::print("{}", render_listing(query, results, {.max_results = 25, .per_file = 1}, durations));
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "search/search_output.h"
#include "vectordb/vector_store.h"

namespace vexdig::search {

struct ListingOptions {
  std::size_t max_results = 25;
  std::size_t per_file = 1;  // grouped listing when 0 < per_file < max_results
  bool content = false;      // full content with its surrounding lines instead of a snippet
  bool scores = false;       // scores and the timing block
  bool rerank = false;       // the timing block has a reranking line
};

// Each distinct path once, in order of first appearance; nothing else.
[[nodiscard]] std::string render_compact(std::span<const vectordb::VectorHit> results);

// The whole listing: header, timing (with `scores`), then the hits or the no-match hints.
[[nodiscard]] std::string render_listing(std::string_view query, std::span<const vectordb::VectorHit> results,
                                         const ListingOptions& options, const SearchDurations& durations);

// A stored range (zero-based first line, exclusive end) as a person counts lines: one-based
// and inclusive, "1-3" for 0 and 3; a range of no lines shows its first line twice.
[[nodiscard]] std::string line_range(std::uint64_t start_line, std::uint64_t end_line);

// One hit block; `header` adds the rule and the path line.
[[nodiscard]] std::string render_hit(const vectordb::VectorHit& hit, bool header, bool content, bool scores);

// The first three lines of `content` joined with spaces, cut to its first 100 bytes (at a
// character boundary, never inside one) with "..." appended when longer.
[[nodiscard]] std::string snippet_of(std::string_view content);

// For the grouped listing: the hits grouped by path, groups by their best score (0 at
// least) and hits by score, both highest first and stable, at most `per_file` a group.
[[nodiscard]] std::vector<std::vector<const vectordb::VectorHit*>> group_by_file(
    std::span<const vectordb::VectorHit> results, std::size_t per_file);

}  // namespace vexdig::search
