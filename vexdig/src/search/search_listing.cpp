/*
 * Renders search hits as terminal text, either as a bare list of paths or as a full listing with
 * heading, timings and one block per hit. Everything is built into returned strings, and the
 * caller does the printing. For the listing, hits are grouped by file where a per-file limit
 * applies, and each is then rendered on its own. Groups and split lines are pointers and views
 * into the caller's data, so the hits must outlive them.
 */
#include "search/search_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/duration.h"
#include "common/style.h"

namespace vexdig::search {
namespace {

// Content lines shown per hit in content mode; the two limits after it shape the short snippet
// shown otherwise.
constexpr std::size_t kContentLines = 10;
constexpr std::size_t kSnippetLines = 3;
constexpr std::size_t kSnippetBytes = 100;

// Lines split at line feeds, a carriage return before one removed; a final line feed does
// not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, which must stay alive while they are used. "a\r\n\nb" gives
  // "a", "" and "b"; empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool higher_score(const vectordb::VectorHit* a, const vectordb::VectorHit* b) {
  return a->score > b->score;
}

Styled score_line(float score) {
  // The colour follows the unrounded score and the bounds are exclusive: 0.8004 prints as 0.800 in
  // green, while exactly 0.8f prints as 0.800 in yellow. NaN fails both tests and comes out red.
  std::string text = fmt::format("   Score: {:.3f}", score);
  if (score > 0.8f) return green(std::move(text));
  if (score > 0.6f) return yellow_text(std::move(text));
  return red(std::move(text));
}

void append_quoted_lines(std::string& out, std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    fmt::format_to(std::back_inserter(out), "   │ {}\n", bright_black(std::string(line)));
  }
}

}  // namespace

// Paths keep the order of their first hit; the set holds views into the hits, so no path is copied
// for the lookup.
std::string render_compact(std::span<const vectordb::VectorHit> results) {
  std::string out;
  std::unordered_set<std::string_view> printed;
  for (const vectordb::VectorHit& hit : results) {
    if (printed.insert(hit.metadata.path).second) out += hit.metadata.path + '\n';
  }
  return out;
}

std::string snippet_of(std::string_view content) {
  std::vector<std::string_view> lines = split_lines(content);
  if (lines.size() > kSnippetLines) lines.resize(kSnippetLines);
  std::string joined = fmt::format("{}", fmt::join(lines, " "));
  if (joined.size() <= kSnippetBytes) return joined;
  // The text is longer than 100 bytes here, so reading the byte at `cut` is in range. If a
  // three-byte character starts at byte 99, byte 100 is a UTF-8 continuation byte and the cut
  // moves back to 99.
  std::size_t cut = kSnippetBytes;
  // Back off to the start of the character that byte 100 falls in.
  while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) --cut;
  joined.resize(cut);
  return joined + "...";
}

// Collects hits per path, orders the files by their best score, then sorts and trims each file's
// hits. With A 0.4, B 0.9, A 0.7 and per_file 1, the result is B with 0.9, then A with 0.7. The
// pointers refer into `results`.
std::vector<std::vector<const vectordb::VectorHit*>> group_by_file(std::span<const vectordb::VectorHit> results,
                                                                   std::size_t per_file) {
  std::vector<std::vector<const vectordb::VectorHit*>> groups;
  std::unordered_map<std::string_view, std::size_t> group_of;
  for (const vectordb::VectorHit& hit : results) {
    auto [at, inserted] = group_of.try_emplace(hit.metadata.path, groups.size());
    if (inserted) groups.emplace_back();
    groups[at->second].push_back(&hit);
  }
  // Starting at 0 means files with no positive score tie at 0 and keep the order in which they
  // were first met.
  std::vector<float> best(groups.size(), 0.0f);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const vectordb::VectorHit* hit : groups[g]) {
      if (hit->score > best[g]) best[g] = hit->score;  // NaN never counts
    }
  }
  // Sorts indexes rather than the groups themselves, so that `best` still lines up with `groups`
  // during the sort.
  std::vector<std::size_t> order(groups.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return best[a] > best[b]; });

  std::vector<std::vector<const vectordb::VectorHit*>> sorted;
  sorted.reserve(groups.size());
  for (std::size_t g : order) {
    std::vector<const vectordb::VectorHit*>& hits = groups[g];
    std::stable_sort(hits.begin(), hits.end(), higher_score);
    if (hits.size() > per_file) hits.resize(per_file);
    // Each index occurs once in `order`, so a group that has been moved from is not read again.
    sorted.push_back(std::move(hits));
  }
  return sorted;
}

// Turns a 0-based start into a 1-based one and keeps the end: 0 and 10 give "1-10". An empty range
// such as 5 and 5 gives "6-6", never an end before its start, and the largest start value is left
// alone because adding 1 would wrap to 0.
std::string line_range(std::uint64_t start_line, std::uint64_t end_line) {
  const std::uint64_t first = start_line == std::numeric_limits<std::uint64_t>::max() ? start_line : start_line + 1;
  return fmt::format("{}-{}", first, std::max(first, end_line));
}

std::string render_hit(const vectordb::VectorHit& hit, bool header, bool content, bool scores) {
  const vectordb::ChunkMetadata& record = hit.metadata;
  std::string out;
  // Writes its parts back to back and ends the line; with no parts it gives a blank line.
  auto line = [&out](const auto&... parts) {
    (fmt::format_to(std::back_inserter(out), "{}", parts), ...);
    out += '\n';
  };
  if (header) {
    std::string rule;
    // Appended piece by piece because this character takes several bytes in UTF-8 and cannot fill
    // a string as a single char.
    for (int i = 0; i < 60; ++i) rule += "─";
    line(rule);
    line(bright_green_text("📄 " + record.path));
  }
  line(plain(fmt::format("   Lines {} • {}", line_range(record.start_line, record.end_line), record.kind)).dimmed());
  if (record.signature) line("   ", bright_cyan_text(*record.signature));
  if (scores) line(score_line(hit.score));
  if (record.context) line("   Context: ", plain(*record.context).dimmed());
  if (content) {
    if (record.context_prev) {
      line();
      line("   ", plain("Context (before)").dimmed(), ":");
      append_quoted_lines(out, *record.context_prev);
    }
    line();
    line("   ", bright_yellow_text("Content"), ":");
    std::vector<std::string_view> lines = split_lines(record.content);
    // Only the chunk's own content is limited to kContentLines; the context before and after it is
    // quoted in full.
    for (std::size_t i = 0; i < lines.size() && i < kContentLines; ++i) {
      line("   │ ", plain(std::string(lines[i])).dimmed());
    }
    if (lines.size() > kContentLines) line("   │ ", plain("...").dimmed());
    if (record.context_next) {
      line();
      line("   ", plain("Context (after)").dimmed(), ":");
      append_quoted_lines(out, *record.context_next);
    }
  } else {
    line("   ", plain(snippet_of(record.content)).dimmed());
  }
  line();
  return out;
}

std::string render_listing(std::string_view query, std::span<const vectordb::VectorHit> results,
                           const ListingOptions& options, const SearchDurations& durations) {
  std::string out;
  auto line = [&out](const auto&... parts) {
    (fmt::format_to(std::back_inserter(out), "{}", parts), ...);
    out += '\n';
  };
  line(bright_cyan_text("🔍 Search Results").bold());
  line(std::string(60, '='));
  line("Query: \"", bright_yellow_text(std::string(query)), "\"");
  // Counts the hits passed in, before per_file leaves some out of the listing.
  line("Found ", results.size(), " results");
  line();
  if (options.scores) {
    line("Timing:");
    line("   Database load: ", format_duration(durations.database_load));
    line("   Model load:    ", format_duration(durations.model_load));
    line("   Query embed:   ", format_duration(durations.query_embed));
    line("   Search:        ", format_duration(durations.search));
    if (options.rerank) line("   Reranking:     ", format_duration(durations.rerank));
    line("   Total:         ", format_duration(durations.total()));
    line();
  }
  if (results.empty()) {
    line(plain("No matches found.").dimmed());
    line("Try:");
    line("  - Using different keywords");
    line("  - Making your query more general");
    line("  - Running ", bright_cyan_text("vexdig index --force"), " if the codebase changed");
    return out;
  }
  // A per_file of 0, or one not below max_results, turns grouping off: hits then keep their given
  // order and each repeats its file header. In a group only the first hit carries the header.
  if (options.per_file > 0 && options.per_file < options.max_results) {
    for (const auto& group : group_by_file(results, options.per_file)) {
      for (std::size_t i = 0; i < group.size(); ++i) {
        out += render_hit(*group[i], i == 0, options.content, options.scores);
      }
    }
  } else {
    for (const vectordb::VectorHit& hit : results) out += render_hit(hit, true, options.content, options.scores);
  }
  return out;
}

}  // namespace vexdig::search
