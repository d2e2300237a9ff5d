/*
 * Turns vector store hits into a one-line JSON document and raw timers into whole milliseconds.
 * to_search_hits copies the stored records, search_timing condenses the durations, and
 * write_search_json appends both to a single string. Braces and commas are written by hand, so the
 * order of the appends is the key order of the output.
 */
#include "search/search_output.h"

#include <fmt/format.h>

#include <iterator>

#include "common/json_text.h"

namespace vexdig::search {
namespace {

// Integer division rounds down, so 1'999'999 ns gives 1; a negative duration gives 0 instead of
// wrapping to a huge unsigned number.
std::uint64_t whole_ms(std::chrono::nanoseconds duration) {
  return duration.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration.count() / 1'000'000);
}

void append_hit(std::string& out, const SearchHit& hit) {
  fmt::format_to(std::back_inserter(out),
                 R"({{"path":{},"start_line":{},"end_line":{},"kind":{},"content":{},"score":{})",
                 json_string(hit.path), hit.start_line, hit.end_line, json_string(hit.kind), json_string(hit.content),
                 json_f32(hit.score));
  // An absent value writes nothing, not even a comma, which is why the comma sits in front of the
  // key.
  auto optional_text = [&out](std::string_view key, const std::optional<std::string>& value) {
    if (value) fmt::format_to(std::back_inserter(out), R"(,"{}":{})", key, json_string(*value));
  };
  optional_text("signature", hit.signature);
  optional_text("context_prev", hit.context_prev);
  optional_text("context_next", hit.context_next);
  out += '}';
}

}  // namespace

SearchTiming search_timing(const SearchDurations& durations, bool rerank_requested) {
  // The total is summed in nanoseconds before rounding and includes the load times, so it can
  // exceed the sum of the parts: 1.6 ms of embedding and 1.6 ms of search give 3, beside 1 and 1.
  SearchTiming timing{.total_ms = whole_ms(durations.total()),
                      .embed_ms = whole_ms(durations.query_embed),
                      .search_ms = whole_ms(durations.search)};
  if (rerank_requested) timing.rerank_ms = whole_ms(durations.rerank);
  return timing;
}

std::vector<SearchHit> to_search_hits(std::span<const vectordb::VectorHit> hits) {
  std::vector<SearchHit> out;
  out.reserve(hits.size());
  for (const vectordb::VectorHit& hit : hits) {
    const vectordb::ChunkMetadata& record = hit.metadata;
    out.push_back(SearchHit{.path = record.path,
                            .start_line = record.start_line,
                            .end_line = record.end_line,
                            .kind = record.kind,
                            .content = record.content,
                            .score = hit.score,
                            .signature = record.signature,
                            .context_prev = record.context_prev,
                            .context_next = record.context_next});
  }
  return out;
}

std::string write_search_json(const SearchOutput& output) {
  std::string out = R"({"query":)" + json_string(output.query) + R"(,"results":[)";
  for (std::size_t i = 0; i < output.results.size(); ++i) {
    if (i > 0) out += ',';
    append_hit(out, output.results[i]);
  }
  out += ']';
  if (output.timing) {
    const SearchTiming& timing = *output.timing;
    fmt::format_to(std::back_inserter(out), R"(,"timing":{{"total_ms":{},"embed_ms":{},"search_ms":{})",
                   timing.total_ms, timing.embed_ms, timing.search_ms);
    if (timing.rerank_ms) fmt::format_to(std::back_inserter(out), R"(,"rerank_ms":{})", *timing.rerank_ms);
    out += '}';
  }
  out += '}';
  return out;
}

}  // namespace vexdig::search
