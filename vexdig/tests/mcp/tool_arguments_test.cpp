/*
 * Checks how JSON tool arguments turn into typed requests for semantic search and for fetching a
 * file's chunks. One test reads fields back from arguments that parse; the other sends misfits to
 * the parser each row names and requires an RpcError with the invalid-params code and an exact
 * message. Text goes through json::parse first, so a number's JSON type is settled before either
 * parser sees it.
 */
#include "mcp/tool_arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/rpc_error.h"

namespace vexdig::mcp {
namespace {

using nlohmann::json;

TEST(ToolArgumentsTest, SemanticSearchRequests) {
  EXPECT_EQ(parse_semantic_search_request(json::parse(R"({"query": "q"})")).limit, std::nullopt);
  EXPECT_EQ(parse_semantic_search_request(json::parse(R"({"query": "q", "limit": null})")).limit, std::nullopt);
  // The unknown key `x` is ignored rather than refused.
  const SemanticSearchRequest full =
      parse_semantic_search_request(json::parse(R"({"query": "q", "limit": 3, "x": 1})"));
  EXPECT_EQ(full.query, "q");
  EXPECT_EQ(full.limit, 3u);
  // An empty query and a limit of 0 are accepted here, and 0 stays distinct from an absent limit.
  EXPECT_EQ(parse_semantic_search_request(json::parse(R"({"query": "", "limit": 0})")).limit, 0u);
  // The chunk parser keeps the path as written and ignores a `limit` that the search parser would
  // refuse.
  EXPECT_EQ(parse_get_file_chunks_request(json::parse(R"({"path": "./a.rs", "limit": -1})")).path, "./a.rs");
}

TEST(ToolArgumentsTest, ArgumentsThatDoNotFit) {
  struct Case {
    bool search;  // else get_file_chunks
    const char* arguments;
    const char* message;
  };
  // The number's JSON type decides, not its value: `1e2` is whole but parses as floating point,
  // and twenty nines overflow 64 bits and become a double.
  const Case cases[] = {
      {true, "null", "missing field `query`"},
      {true, "{}", "missing field `query`"},
      {true, R"({"query": null})", "invalid type for `query`: null, expected a string"},
      {true, R"({"query": 5})", "invalid type for `query`: integer `5`, expected a string"},
      {true, R"({"query": "q", "limit": -1})",
       "invalid value for `limit`: integer `-1`, expected a non-negative integer"},
      {true, R"({"query": "q", "limit": 2.5})",
       "invalid value for `limit`: floating point `2.5`, expected a non-negative integer"},
      {true, R"({"query": "q", "limit": 1e2})",
       "invalid value for `limit`: floating point `100.0`, expected a non-negative integer"},
      {true, R"({"query": "q", "limit": "3"})",
       "invalid value for `limit`: string \"3\", expected a non-negative integer"},
      {true, R"({"query": "q", "limit": 99999999999999999999})",
       "invalid value for `limit`: floating point `1e+20`, expected a non-negative integer"},
      {true, R"(["q"])", "invalid type: array, expected an object"},
      {false, "{}", "missing field `path`"},
      {false, R"({"path": ["a"]})", "invalid type for `path`: array, expected a string"},
      {false, R"("a.rs")", "invalid type: string \"a.rs\", expected an object"},
  };
  for (const Case& c : cases) {
    const json arguments = json::parse(c.arguments);
    try {
      if (c.search) {
        (void)parse_semantic_search_request(arguments);
      } else {
        (void)parse_get_file_chunks_request(arguments);
      }
      // Reached only when nothing was thrown; ADD_FAILURE lets the remaining rows run.
      ADD_FAILURE() << c.arguments;
    } catch (const RpcError& e) {
      EXPECT_EQ(e.code(), kInvalidParams);
      EXPECT_EQ(e.what(), std::string("failed to deserialize parameters: ") + c.message) << c.arguments;
    }
  }
}

}  // namespace
}  // namespace vexdig::mcp
