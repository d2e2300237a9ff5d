/*
 * Fixes the exact JSON bodies of the server's health, status and search answers, and the two
 * helpers that prepare a result for them: one shortens content, the other makes paths relative to
 * the project root. Bodies are compared as text, so a reordered key or a changed number format
 * fails here.
 */
#include "server/api_responses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexdig {
namespace {

TEST(ApiResponsesTest, CompactObjectsWithKeysInOrder) {
  EXPECT_EQ(to_json(HealthResponse{3, 40, "minilm-l6-q"}),
            R"({"status":"ready","indexed_files":3,"indexed_chunks":40,"model":"minilm-l6-q"})");
  EXPECT_EQ(to_json(StatusResponse{0, 0, false, "minilm-l6-q", 384}),
            R"({"files":0,"chunks":0,"indexed":false,"model":"minilm-l6-q","dimensions":384})");
  SearchResponse search;
  search.results.push_back({"src/a.rs", "fn a() {\n\t\"x\"\\\x01}", 0, 3, "Function", 0.75f});
  search.results.push_back({"b.py", "", 1, 2, "Block", std::numeric_limits<float>::quiet_NaN()});
  search.query = "q";
  search.took_ms = 12;
  EXPECT_EQ(to_json(search),
            R"({"results":[{"path":"src/a.rs","content":"fn a() {\n\t\"x\"\\\u0001}","start_line":0,"end_line":3,)"
            R"("kind":"Function","score":0.75},{"path":"b.py","content":"","start_line":1,"end_line":2,"kind":"Block",)"
            R"("score":null}],"query":"q","took_ms":12})");
  SearchResponse empty;
  EXPECT_EQ(to_json(empty), R"({"results":[],"query":"","took_ms":0})");
}

TEST(ApiResponsesTest, ScoresInShortestForm) {
  SearchResponse search;
  search.results.push_back({"a", "", 0, 1, "Block", 0.1f});
  // The closing brace is part of the search text, so 0.1 followed by more digits, as a float
  // widened to double would give, does not match.
  EXPECT_NE(to_json(search).find("\"score\":0.1}"), std::string::npos) << to_json(search);
}

TEST(ApiResponsesTest, ContentCutOnACharacterBoundary) {
  EXPECT_EQ(cut_result_content(std::string(200, 'a')), std::string(200, 'a'));
  // The limit of 200 bytes does not count the dots, so cut content can reach 203 bytes.
  EXPECT_EQ(cut_result_content(std::string(201, 'a')), std::string(200, 'a') + "...");
  // "é" takes bytes 199 and 200: it is left out whole.
  const std::string spanning = std::string(199, 'a') + "é" + "tail";
  EXPECT_EQ(cut_result_content(spanning), std::string(199, 'a') + "...");
  // A character ending exactly at byte 200 stays.
  const std::string ending = std::string(198, 'a') + "é" + "tail";
  EXPECT_EQ(cut_result_content(ending), std::string(198, 'a') + "é...");
}

TEST(ApiResponsesTest, PathsRelativeToTheRoot) {
  EXPECT_EQ(relative_result_path("/home/u/p/src/main.rs", "/home/u/p"), "src/main.rs");
  // A path outside the root is not refused: it only loses its leading slash, or both slashes in
  // the next case.
  EXPECT_EQ(relative_result_path("/elsewhere/x.rs", "/home/u/p"), "elsewhere/x.rs");
  EXPECT_EQ(relative_result_path("//home/u/p", "/home/u/p/q"), "home/u/p");
}

}  // namespace
}  // namespace vexdig
