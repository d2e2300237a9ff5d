/*
 * Checks the text that a search prints for people: snippets, compact path lists, line ranges,
 * single hits and the complete listing. Hits are built by hand and rendered to strings, so no
 * index or model is involved. The listing either groups hits by file, best first and cut to a
 * number per file, or prints them flat in the order given. One check also covers the JSON writer,
 * which keeps stored zero-based lines where the listing shows one-based ones.
 */
#include "search/search_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "common/style.h"
#include "test_support/scoped_env.h"

namespace vexdig::search {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

vectordb::VectorHit hit(std::string path, float score, std::string content = "body", std::uint64_t start = 0) {
  return vectordb::VectorHit{.metadata = {.content = std::move(content),
                                          .path = std::move(path),
                                          .start_line = start,
                                          .end_line = start + 3,
                                          .kind = "Function"},
                             .score = score};
}

std::string numbered_lines(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Up to three lines are joined with single spaces, dropping a carriage return but keeping
// indentation. The limit counts bytes, not characters: é takes two bytes in UTF-8, so after 99 x's
// it would straddle byte 100, and the cut moves back to 99.
TEST(SnippetTest, FirstThreeLinesJoinedAndCut) {
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"three of four lines", "a\r\nb\nc\nd\n", "a b c"},
      {"untrimmed lines", "  a\n\tb", "  a \tb"},
      {"exactly 100 bytes", std::string(100, 'x'), std::string(100, 'x')},
      {"101 bytes", std::string(101, 'x'), std::string(100, 'x') + "..."},
      {"cut before a character that byte 100 falls in", std::string(99, 'x') + "é", std::string(99, 'x') + "..."},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(snippet_of(c.content), c.expected) << c.name;
}

TEST(CompactTest, DistinctPathsInFirstSeenOrder) {
  std::vector<vectordb::VectorHit> results = {hit("a.rs", 0.1f), hit("b.rs", 0.1f), hit("a.rs", 0.1f)};
  EXPECT_EQ(render_compact(results), "a.rs\nb.rs\n");
  EXPECT_EQ(render_compact({}), "");
}

// File b leads with 0.9, then a with its best of 0.5, and c comes last because its only score is
// NaN. With two per file, a keeps 0.5 and 0.4 and drops 0.2, while b's equal hits stay in input
// order.
TEST(GroupByFileTest, GroupsByBestScoreHitsByScoreCutPerFile) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<vectordb::VectorHit> results = {hit("a", 0.2f, "a1"), hit("b", 0.9f, "b1"), hit("a", 0.5f, "a2"),
                                              hit("c", nan, "c1"),  hit("b", 0.9f, "b2"), hit("a", 0.4f, "a3")};
  // Groups hold pointers to the hits in `results`, so that vector must outlive them and stay
  // unchanged.
  auto contents = [](const std::vector<std::vector<const vectordb::VectorHit*>>& groups) {
    std::vector<std::vector<std::string>> out;
    for (const auto& group : groups) {
      out.emplace_back();
      for (const vectordb::VectorHit* h : group) out.back().push_back(h->metadata.content);
    }
    return out;
  };
  EXPECT_THAT(contents(group_by_file(results, 2)),
              ElementsAre(ElementsAre("b1", "b2"), ElementsAre("a2", "a3"), ElementsAre("c1")));
  EXPECT_THAT(contents(group_by_file(results, 1)),
              ElementsAre(ElementsAre("b1"), ElementsAre("a2"), ElementsAre("c1")));
}

TEST(RenderHitTest, SnippetBlockWithScoreAndLabels) {
  vectordb::VectorHit h = hit("src/a.rs", 0.8f, "fn a() {\n  1\n}\n", 4);
  h.metadata.signature = "fn a()";
  h.metadata.context = "mod m > impl A";
  // The three flags turn on the file header, the full content and the score, in that order.
  // Without full content the snippet is printed, here the three lines joined as "fn a() {   1 }".
  std::string text = render_hit(h, true, false, true);
  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "─";
  EXPECT_EQ(text, rule +
                      "\n📄 src/a.rs\n   Lines 5-7 • Function\n   fn a()\n   Score: 0.800\n"
                      "   Context: mod m > impl A\n   fn a() {   1 }\n\n");
  // With all flags off there is no rule, path or score, which is how further hits of a group can
  // follow under one header.
  EXPECT_EQ(render_hit(hit("x", 0.1f), false, false, false), "   Lines 1-3 • Function\n   body\n\n");
  // Programs keep reading the stored, zero-based range.
  const std::vector<vectordb::VectorHit> stored = {hit("x", 0.1f)};
  EXPECT_THAT(write_search_json({.query = "q", .results = to_search_hits(stored)}),
              HasSubstr(R"("start_line":0,"end_line":3,)"));
}

// The stored end is exclusive, so it already equals the one-based last line and only the start
// gets 1 added: 566 to 571 becomes 567-571. An end below the new start is raised to it, so 7 to 2
// gives 8-8. At the largest value, the start stays put instead of wrapping to 0.
TEST(LineRangeTest, OneBasedAndInclusive) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t start, end;
    const char* expected;
  };
  const Case cases[] = {
      {0, 3, "1-3"}, {566, 571, "567-571"}, {9, 10, "10-10"},
      {4, 4, "5-5"}, {7, 2, "8-8"},         {kMax, kMax, "18446744073709551615-18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_range(c.start, c.end), c.expected) << c.start << "-" << c.end;
}

// Ten lines of content are shown, and "..." appears only if more follow, so exactly ten lines
// print without it. The surrounding context comes before and after in blocks of its own.
TEST(RenderHitTest, ContentShowsTenLinesAndSurroundings) {
  vectordb::VectorHit h = hit("a.py", 0.5f, numbered_lines(12));
  h.metadata.context_prev = "before 1\nbefore 2";
  h.metadata.context_next = "after 1";
  std::string text = render_hit(h, false, true, false);
  EXPECT_THAT(text, HasSubstr("\n   Context (before):\n   │ before 1\n   │ before 2\n\n   Content:\n   │ line 1\n"));
  EXPECT_THAT(text, HasSubstr("   │ line 10\n   │ ...\n\n   Context (after):\n   │ after 1\n\n"));
  EXPECT_THAT(text, Not(HasSubstr("line 11")));
  EXPECT_THAT(render_hit(hit("a.py", 0.5f, numbered_lines(10)), false, true, false), Not(HasSubstr("...")));
}

TEST(RenderHitTest, ScoreColours) {
  test_support::ScopedEnv force("CLICOLOR_FORCE", "1");
  if (!colors_enabled()) GTEST_SKIP() << "the colour rule was decided before this test";
  struct Case {
    float score;
    Styled expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The limits are strict: exactly 0.8 is yellow, not green, and exactly 0.6 is red. NaN fails
  // every comparison and ends up red as well.
  const Case cases[] = {{0.81f, green("   Score: 0.810")},
                        {0.8f, yellow_text("   Score: 0.800")},
                        {0.6f, red("   Score: 0.600")},
                        {nan, red("   Score: nan")}};
  for (const Case& c : cases)
    EXPECT_THAT(render_hit(hit("a", c.score), false, false, true), HasSubstr(c.expected.str()));
}

TEST(RenderListingTest, HeaderTimingAndNoMatches) {
  using std::chrono::milliseconds;
  // The total is the sum 2 + 250 + 5 + 1 + 0 = 258 ms. A reranking time of zero is still printed,
  // as 0ns, because reranking was on.
  SearchDurations durations{.database_load = milliseconds(2),
                            .model_load = milliseconds(250),
                            .query_embed = milliseconds(5),
                            .search = milliseconds(1),
                            .rerank = milliseconds(0)};
  std::string text = render_listing("where", {}, {.scores = true, .rerank = true}, durations);
  EXPECT_EQ(text, "🔍 Search Results\n" + std::string(60, '=') +
                      "\nQuery: \"where\"\nFound 0 results\n\nTiming:\n   Database load: 2ms\n"
                      "   Model load:    250ms\n   Query embed:   5ms\n   Search:        1ms\n"
                      "   Reranking:     0ns\n   Total:         258ms\n\nNo matches found.\nTry:\n"
                      "  - Using different keywords\n  - Making your query more general\n"
                      "  - Running vexdig index --force if the codebase changed\n");
}

TEST(RenderListingTest, GroupedOrFlatByPerFile) {
  std::vector<vectordb::VectorHit> results = {hit("a.rs", 0.3f, "a1"), hit("b.rs", 0.2f, "b1"),
                                              hit("a.rs", 0.4f, "a2")};
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  // One hit per file keeps a2 (0.4) over a1 (0.3), yet the header still says 3 because it counts
  // hits before the cut.
  std::string grouped = render_listing("q", results, {.max_results = 25, .per_file = 1}, {});
  EXPECT_THAT(grouped, HasSubstr("Found 3 results"));
  EXPECT_EQ(count(grouped, "📄 "), 2u);
  EXPECT_LT(grouped.find("a2"), grouped.find("b1"));
  EXPECT_EQ(grouped.find("a1"), std::string::npos);

  // A per-file number of 0, or one equal to max_results, turns grouping off, and hits appear in
  // input order with a header each.
  for (std::size_t per_file : {std::size_t{0}, std::size_t{25}}) {
    std::string flat = render_listing("q", results, {.max_results = 25, .per_file = per_file}, {});
    EXPECT_EQ(count(flat, "📄 "), 3u) << per_file;
    EXPECT_LT(flat.find("a1"), flat.find("b1"));
    EXPECT_LT(flat.find("b1"), flat.find("a2"));
  }
  std::string two = render_listing("q", results, {.max_results = 25, .per_file = 2}, {});
  EXPECT_EQ(count(two, "📄 "), 2u);  // a header per group, not per hit
  // Inside a group the higher score comes first, although a1 came first in the input.
  EXPECT_LT(two.find("a2"), two.find("a1"));
}

}  // namespace
}  // namespace vexdig::search
