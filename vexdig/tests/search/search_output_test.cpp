/*
 * Pins down three steps behind a search's output: mapping store hits to output hits, turning
 * measured durations into milliseconds, and writing the result as JSON. The writer is mostly
 * compared as exact text, so key order, spacing, escaping and the form of numbers are all part of
 * the contract. The cases separate an optional value that is absent, whose key is left out, from
 * one that is present and zero.
 */
#include "search/search_output.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace vexdig::search {
namespace {

SearchHit hit(float score) {
  return SearchHit{
      .path = "src/a.rs", .start_line = 3, .end_line = 9, .kind = "Function", .content = "fn a() {}", .score = score};
}

TEST(WriteSearchJsonTest, KeysInOrderOptionalKeysAbsent) {
  // 1/21 as a float is written with the fewest digits that read back as the same float,
  // 0.04761905. Widening the score to double before writing would print more digits and break this
  // text.
  SearchOutput output{.query = "parse \"config\"", .results = {hit(1.0f / 21.0f)}, .timing = std::nullopt};
  EXPECT_EQ(write_search_json(output),
            R"j({"query":"parse \"config\"","results":[{"path":"src/a.rs","start_line":3,"end_line":9,)j"
            R"j("kind":"Function","content":"fn a() {}","score":0.04761905}]})j");

  // JSON has no number for NaN, so the score is expected as null while the key itself stays.
  SearchHit full = hit(std::numeric_limits<float>::quiet_NaN());
  full.signature = "fn a()";
  full.context_prev = "// before";
  full.context_next = "// after";
  output = {.query = "q", .results = {full}, .timing = SearchTiming{.total_ms = 12, .embed_ms = 3, .search_ms = 4}};
  EXPECT_EQ(write_search_json(output),
            R"j({"query":"q","results":[{"path":"src/a.rs","start_line":3,"end_line":9,"kind":"Function",)j"
            R"j("content":"fn a() {}","score":null,"signature":"fn a()","context_prev":"// before",)j"
            R"j("context_next":"// after"}],"timing":{"total_ms":12,"embed_ms":3,"search_ms":4}})j");
}

TEST(WriteSearchJsonTest, EmptyResultsWithRerankTimingParseBack) {
  // A rerank time of 0 is still a value: the key must appear, unlike in the case above where
  // rerank_ms was not set.
  SearchOutput output{.query = "x\ny",
                      .results = {},
                      .timing = SearchTiming{.total_ms = 0, .embed_ms = 0, .search_ms = 0, .rerank_ms = 0}};
  std::string text = write_search_json(output);
  // The line break in the query must come out escaped, so that the whole answer stays on one line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  nlohmann::json parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["query"], "x\ny");
  EXPECT_TRUE(parsed["results"].empty());
  EXPECT_EQ(parsed["timing"]["rerank_ms"], 0);
}

TEST(SearchTimingTest, WholeMillisecondsRoundedDown) {
  using std::chrono::nanoseconds;
  SearchDurations durations{.database_load = nanoseconds(1'999'999),
                            .model_load = nanoseconds(500'000'000),
                            .query_embed = nanoseconds(2'500'000),
                            .search = nanoseconds(999'999),
                            .rerank = nanoseconds(0)};
  // Cutting each part to whole milliseconds before adding would give 1 + 500 + 2 + 0 = 503, so a
  // total of 505 shows that the sum is taken at full precision.
  SearchTiming timing = search_timing(durations, false);
  EXPECT_EQ(timing.total_ms, 505u);  // the durations are added first: 505.499999 ms
  EXPECT_EQ(timing.embed_ms, 2u);
  // 999,999 ns is one nanosecond short of a millisecond and must not round up.
  EXPECT_EQ(timing.search_ms, 0u);
  // The flag alone decides whether a rerank time is reported; the measured duration is zero in
  // both calls.
  EXPECT_FALSE(timing.rerank_ms.has_value());
  EXPECT_EQ(search_timing(durations, true).rerank_ms, 0u);
}

TEST(ToSearchHitsTest, CopiesTheRecordAndTheResultScore) {
  vectordb::VectorHit source{.metadata = {.content = "body",
                                          .path = "a.py",
                                          .start_line = 1,
                                          .end_line = 4,
                                          .kind = "Class",
                                          .signature = "class A",
                                          .docstring = "doc",
                                          .context = "Outer",
                                          .hash = "h",
                                          .context_prev = std::nullopt,
                                          .context_next = "tail"},
                             .chunk_id = 8,
                             .distance = 0.3f,
                             .score = 0.25f};
  // The score (0.25) and the distance (0.3) differ on purpose, so a conversion that took the wrong
  // one would be noticed.
  std::vector<SearchHit> hits = to_search_hits(std::span(&source, 1));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "a.py");
  EXPECT_EQ(hits[0].kind, "Class");
  EXPECT_EQ(hits[0].score, 0.25f);
  EXPECT_EQ(hits[0].signature, "class A");
  EXPECT_FALSE(hits[0].context_prev.has_value());
  EXPECT_EQ(hits[0].context_next, "tail");
}

}  // namespace
}  // namespace vexdig::search
