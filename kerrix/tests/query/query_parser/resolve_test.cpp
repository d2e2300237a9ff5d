/*
 * Checks how query texts resolve into trees by comparing the tree's debug text, or the error
 * message, with an expected string. The case tables run through one loop against a store parser or
 * an all-types parser. Tests that need other settings, such as conjunction by default, field
 * boosts or no default fields, set up a parser of their own and compare strings the same way. The
 * last test builds its texts from the grammar's nesting limit, so it follows that limit when it
 * changes.
 */
#include <gtest/gtest.h>

#include "kerrix_query_grammar/query_grammar.h"

#include "parser_schemas.h"
#include "resolve_cases.h"

namespace kerrix {
namespace {

using testing::all_types_parser;
using testing::store_parser;

// The resolved tree's debug form, or "error: " and the message.
std::string resolved(const QueryParser& parser, std::string_view text) {
  auto result = parser.resolve_query(text);
  return result.ok() ? debug_string(result.value()) : "error: " + result.error().message();
}

// EXPECT lets the loop go on after a mismatch, so one run reports all wrong rows. The rows share
// one source line, so the query text is added to tell them apart.
void expect_cases(const QueryParser& parser, std::span<const testing::ResolveCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(resolved(parser, c.text), c.expected) << "query: " << c.text;
}

TEST(ResolveQueryTest, StoreParserResolvesWordsPhrasesRangesSetsAndBoosts) {
  expect_cases(store_parser(), testing::kStoreCases);
}

// "-foo -title:x" has only excluding terms, yet must report the missing field, because the
// all-negative rule comes last.
TEST(ResolveQueryTest, ErrorsComeInWalkOrderAndBeforeTheAllNegativeRule) {
  expect_cases(store_parser(), testing::kErrorOrderCases);
}

TEST(ResolveQueryTest, ConjunctionByDefaultMakesOpenClausesRequired) {
  QueryParser parser = store_parser();
  parser.set_conjunction_by_default();
  // Only path:a, which has no operator beside it, becomes required. The two sides of OR stay
  // optional and sit in the same list instead of a nested group.
  EXPECT_EQ(resolved(parser, "path:a path:b OR path:c"),
            R"((+Term(field=3, type=Str, "a") ?Term(field=3, type=Str, "b") ?Term(field=3, type=Str, "c")))");
  EXPECT_EQ(resolved(parser, "path:a path:b"), R"((+Term(field=3, type=Str, "a") +Term(field=3, type=Str, "b")))");
}

TEST(ResolveQueryTest, LiteralsOfEveryFieldTypeJsonPathsBoundsAndElements) {
  expect_cases(all_types_parser(), testing::kAllTypesCases);
}

TEST(ResolveQueryTest, FieldBoostsAndDefaultFields) {
  QueryParser boosted = all_types_parser();
  boosted.set_field_boost(Field{testing::kBody}, 2.0f);
  // This literal rounds to 1.0f, so the note field's tree must show no boost.
  boosted.set_field_boost(Field{testing::kNote}, 1.00000001f);
  // The field's boost wraps the term first and the query's own boost goes outside it, hence ^2
  // before ^3.
  EXPECT_EQ(resolved(boosted, "body:red^3"), R"(Term(field=8, type=Str, "red")^2^3)");
  EXPECT_EQ(resolved(boosted, "note:red"), R"(Term(field=9, type=Str, "red"))");

  const QueryParser no_defaults(testing::all_types_schema(), {}, TokenizerManager::with_builtin_analyzers());
  EXPECT_EQ(resolved(no_defaults, "red"), "error: No default field declared and no field specified in query");
  // With the all-types defaults this text becomes a path in the JSON default field; without
  // defaults the name can't be placed.
  EXPECT_EQ(resolved(no_defaults, "colour:red"), "error: Field does not exist: 'colour'");
  EXPECT_EQ(resolved(no_defaults, "count:1"), "Term(field=0, type=U64, 1)");
}

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ResolveQueryTest, TextsNestedToTheGrammarsLimitResolveAndDeeperOnesAreSyntaxErrors) {
  const size_t limit = kerrix_query_grammar::kMaxNestingDepth;
  const QueryParser parser = store_parser();
  // With a limit of 2 this gives "path:a (path:a (path:b))": each opening parenthesis adds one
  // level, and the expected tree nests the same way.
  const std::string nested = repeated("path:a (", limit) + "path:b" + repeated(")", limit);
  const std::string expected = repeated(R"((?Term(field=3, type=Str, "a") ?)", limit) + R"(Term(field=3, type=Str, "b"))" +
                               repeated(")", limit);
  EXPECT_EQ(resolved(parser, nested), expected);
  // A NOT and its parenthesis are two levels.
  const std::string excluded = repeated("path:a NOT (", limit / 2) + "path:b" + repeated(")", limit / 2);
  EXPECT_TRUE(parser.resolve_query(excluded).ok());
  const std::string deeper = repeated("path:a (", limit + 1) + "path:b" + repeated(")", limit + 1);
  EXPECT_EQ(resolved(parser, deeper), "error: Syntax Error: " + deeper);
}

}  // namespace
}  // namespace kerrix
