/*
 * Covers how a search request is read from a content type and a body, which yields either a
 * request or a rejection with a status and message. Accepted and refused inputs are tables;
 * refusals fall into wrong content type (415), text that is not JSON (400) and JSON of the wrong
 * shape (422). Messages are compared in full, line and column included, because they are sent to
 * clients as the answer's body.
 */
#include "server/search_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexdig {
namespace {

constexpr std::string_view kJson = "application/json";

TEST(SearchRequestTest, AcceptedBodies) {
  struct Case {
    std::string content_type;
    std::string body;
    SearchRequest expected;
  };
  // Together these show the rules for accepted input: the limit defaults to 25, a null path equals
  // a missing one, unknown keys are skipped, the type is matched without regard to case or
  // parameters, and a +json suffix will do. An array gives query, limit and path by position, and
  // its later elements may be left out. A limit of 0 is accepted here.
  const std::vector<Case> cases = {
      {"application/json", R"({"query":"parse config"})", {"parse config", 25, std::nullopt}},
      {"application/json; charset=utf-8", R"( {"limit":3,"query":"x"} )", {"x", 3, std::nullopt}},
      {"Application/JSON", R"({"query":"x","path":null})", {"x", 25, std::nullopt}},
      {"application/vnd.api+json", R"({"query":"x","path":"src/","other":[1,{"a":null}]})", {"x", 25, "src/"}},
      {"application/json", R"(["q"])", {"q", 25, std::nullopt}},
      {"application/json", R"(["q", 7, "lib"])", {"q", 7, "lib"}},
      {"application/json", R"({"query":"\u00e9\ud83d\ude00\n","limit":0})", {"é😀\n", 0, std::nullopt}},
  };
  for (const Case& c : cases) {
    const SearchRequestOutcome outcome = extract_search_request(c.content_type, c.body);
    // The rejection is read only when the check fails, which is just when the outcome holds one.
    ASSERT_TRUE(std::holds_alternative<SearchRequest>(outcome)) << c.body << ": " << std::get<Rejection>(outcome).body;
    EXPECT_EQ(std::get<SearchRequest>(outcome), c.expected) << c.body;
  }
}

TEST(SearchRequestTest, RejectionTable) {
  // The first prefix goes with status 400, for text that is not valid JSON; the second with 422,
  // for valid JSON that does not fit a request.
  const std::string parse = "Failed to parse the request body as JSON: ";
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    Rejection expected;
  };
  // Columns start at 1 and usually point at the offending token: in {"query":3} the 3 is the tenth
  // character. At the end of input they give the last character read, so an empty body reports
  // column 0 and the nine characters of {"query": report column 9. A missing field is reported at
  // the closing brace, a duplicate at the start of the second key.
  const std::vector<Case> cases = {
      {std::nullopt, R"({"query":"x"})", {415, "Expected request with `Content-Type: application/json`"}},
      {"text/plain", R"({"query":"x"})", {415, "Expected request with `Content-Type: application/json`"}},
      {"application/jsonx", R"({"query":"x"})", {415, "Expected request with `Content-Type: application/json`"}},
      {"application/json", "", {400, parse + "EOF while parsing a value at line 1 column 0"}},
      {"application/json", "{\"query\":", {400, parse + "EOF while parsing a value at line 1 column 9"}},
      {"application/json", "xyz", {400, parse + "expected value at line 1 column 1"}},
      {"application/json", "not json", {400, parse + "expected ident at line 1 column 2"}},
      {"application/json", R"({"query":"x"} x)", {400, parse + "trailing characters at line 1 column 15"}},
      {"application/json", "{\"query\":\"x\",}", {400, parse + "trailing comma at line 1 column 14"}},
      {"application/json", R"({})", {422, shape + "missing field `query` at line 1 column 2"}},
      {"application/json",
       R"({"query":3})",
       {422, shape + "query: invalid type: integer `3`, expected a string at line 1 column 10"}},
      {"application/json",
       R"({"query":"x","limit":-1})",
       {422, shape + "limit: invalid value: integer `-1`, expected a non-negative integer at line 1 column 22"}},
      {"application/json",
       R"({"query":"x","limit":"3"})",
       {422, shape + "limit: invalid type: string \"3\", expected a non-negative integer at line 1 column 22"}},
      {"application/json",
       R"({"query":"x","limit":2.5})",
       {422, shape + "limit: invalid type: floating point `2.5`, expected a non-negative integer at line 1 column 22"}},
      {"application/json",
       R"({"query":"x","path":1})",
       {422, shape + "path: invalid type: integer `1`, expected a string or null at line 1 column 21"}},
      {"application/json",
       R"({"query":"x","query":"y"})",
       {422, shape + "duplicate field `query` at line 1 column 14"}},
      {"application/json",
       R"("x")",
       {422, shape + "invalid type: string \"x\", expected struct SearchRequest at line 1 column 1"}},
      {"application/json",
       "[]",
       {422, shape + "invalid length 0, expected struct SearchRequest with 3 elements at line 1 column 1"}},
      {"application/json",
       "[\"q\",1,null,4]",
       {422, shape + "invalid length 4, expected at most 3 elements at line 1 column 13"}},
      {"application/json",
       "{\n\"query\": true}",
       {422, shape + "query: invalid type: boolean `true`, expected a string at line 2 column 10"}},
  };
  for (const Case& c : cases) {
    // A missing header stays distinct from an empty one. The view points into the case, which
    // outlives the call.
    const std::optional<std::string_view> type =
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    const SearchRequestOutcome outcome = extract_search_request(type, c.body);
    ASSERT_TRUE(std::holds_alternative<Rejection>(outcome)) << c.body;
    EXPECT_EQ(std::get<Rejection>(outcome).status, c.expected.status) << c.body;
    EXPECT_EQ(std::get<Rejection>(outcome).body, c.expected.body) << c.body;
  }
}

TEST(SearchRequestTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // The brackets sit under a key the request does not know, so the depth limit must also hold for
  // values that are only skipped.
  const std::string body = R"({"query":"x","deep":)" + std::string(1'000'000, '[');
  const SearchRequestOutcome outcome = extract_search_request(kJson, body);
  ASSERT_TRUE(std::holds_alternative<Rejection>(outcome));
  EXPECT_EQ(std::get<Rejection>(outcome).status, 400);
  // The brackets are never closed, so reading to the end would give a 400 as well; only the
  // message shows that the depth limit stopped it.
  EXPECT_NE(std::get<Rejection>(outcome).body.find("recursion limit exceeded"), std::string::npos);
}

TEST(SearchRequestTest, BufferFailures) {
  // The flag marks a body over the size limit and selects 413; any other failure to read the body
  // is a 400.
  EXPECT_EQ(body_not_buffered("length limit exceeded", true),
            (Rejection{413, "Failed to buffer the request body: length limit exceeded"}));
  EXPECT_EQ(body_not_buffered("closed", false).status, 400);
}

}  // namespace
}  // namespace vexdig
