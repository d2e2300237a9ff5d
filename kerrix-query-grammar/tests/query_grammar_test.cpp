/*
 * Checks the query parser from text to tree. Most expectations compare the compact string of the
 * parsed tree, with a fixed marker for refusal, so one comparison covers both outcomes. The
 * remaining tests look at what that string hides or at size: the separate parts of a leaf, extreme
 * boosts, the nesting limit and very long input.
 */
#include "kerrix_query_grammar/query_grammar.h"

#include <gtest/gtest.h>

#include <string>

#include "grammar_cases.h"

namespace kerrix_query_grammar {
namespace {

// The marker lets a wrongly accepted or refused text fail as a readable string difference rather
// than by reading an empty optional.
std::string show(const std::optional<UserInputAst>& tree) {
  return tree ? to_compact_string(*tree) : "<refused>";
}

std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST(QueryGrammar, EveryCaseGivesItsTree) {
  for (const testing::GrammarCase& c : testing::kGrammarCases) {
    const std::string expected = c.tree ? std::string(*c.tree) : "<refused>";
    // The text is printed between guillemets so that blank queries remain visible in a failure.
    EXPECT_EQ(show(parse_query(c.text)), expected) << "query text «" << c.text << "»";
  }
}

TEST(QueryGrammar, LeavesCarryTheirParts) {
  const std::optional<UserInputAst> tree = parse_query("my\\ field:\"a \\\" b\"~7");
  ASSERT_TRUE(tree);
  // `std::get_if` gives null for a null pointer too, so a tree that isn't a leaf fails the next
  // assertion instead of crashing.
  const auto* term = std::get_if<UserInputTerm>(tree->leaf());
  ASSERT_NE(term, nullptr);
  EXPECT_EQ(term->field_name, "my field");
  EXPECT_EQ(term->phrase, "a \" b");
  EXPECT_EQ(term->quote_kind, QuoteKind::Double);
  EXPECT_EQ(term->slop, 7u);
  EXPECT_FALSE(term->prefix);

  const std::optional<UserInputAst> range = parse_query("year:{* TO 5]");
  ASSERT_TRUE(range);
  const auto* leaf = std::get_if<RangeLeaf>(range->leaf());
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->field, "year");
  EXPECT_EQ(leaf->lower.kind, RangeBoundText::Kind::Unbounded);
  EXPECT_EQ(leaf->upper.kind, RangeBoundText::Kind::Inclusive);
  EXPECT_EQ(leaf->upper.text, "5");
}

TEST(QueryGrammar, HugeBoostReadsAsInfinity) {
  // 400 nines exceed the range of a double, so the factor becomes infinity. The next line goes the
  // other way: 1 after 400 zeros is too small to represent and reads as 0.
  EXPECT_EQ(show(parse_query("a^" + repeated("9", 400))), "a^inf");
  EXPECT_EQ(show(parse_query("a^0." + repeated("0", 400) + "1")), "a^0");
}

TEST(QueryGrammar, NestingUpToTheLimitParses) {
  const std::size_t limit = kMaxNestingDepth;
  EXPECT_EQ(show(parse_query(repeated("(", 40) + "a" + repeated(")", 40))), "a");
  // Redundant parentheses leave no clause behind, so the result is plain "a" even at the limit;
  // one more pair is refused.
  EXPECT_EQ(show(parse_query(repeated("(", limit) + "a" + repeated(")", limit))), "a");
  EXPECT_EQ(show(parse_query(repeated("(", limit + 1) + "a" + repeated(")", limit + 1))), "<refused>");

  const std::optional<UserInputAst> nots = parse_query(repeated("NOT ", limit) + "a");
  ASSERT_TRUE(nots);
  EXPECT_EQ(to_compact_string(*nots), repeated("(-", limit) + "a" + repeated(")", limit));
  EXPECT_EQ(show(parse_query(repeated("NOT ", limit + 1) + "a")), "<refused>");
  // Parentheses and NOT chains count together.
  const std::size_t half = limit / 2;
  // Each "(NOT " uses two levels, so half the limit in repeats fits, and one more repeat passes
  // the limit whether it is odd or even.
  EXPECT_EQ(show(parse_query(repeated("(NOT ", half) + "a" + repeated(")", half))),
            repeated("(-", half) + "a" + repeated(")", half));
  EXPECT_EQ(show(parse_query(repeated("(NOT ", half + 1) + "a" + repeated(")", half + 1))), "<refused>");
}

TEST(QueryGrammar, DeepOrLongTextIsRefusedWithoutCrashing) {
  const std::size_t n = 100'000;
  EXPECT_FALSE(parse_query(repeated("(", n)));
  EXPECT_FALSE(parse_query(repeated("NOT ", n)));
  EXPECT_FALSE(parse_query(repeated("NOT ", n) + "a"));
  EXPECT_FALSE(parse_query(repeated("NOT\t", 200) + "x:(" + repeated("a ", n)));
  // The stray ")" comes last, so the text is refused only for its ending, after a long run of
  // terms.
  EXPECT_FALSE(parse_query(repeated("'a ", n) + ")"));
  EXPECT_FALSE(parse_query(repeated("a\t", n) + ")"));
}

TEST(QueryGrammar, LongFlatTextParses) {
  const std::optional<UserInputAst> tree = parse_query(repeated("word ", 100'000));
  ASSERT_TRUE(tree);
  ASSERT_NE(tree->clause(), nullptr);
  // The trailing blank must not add a child, and side-by-side words don't count as nesting.
  EXPECT_EQ(tree->clause()->children.size(), 100'000u);
}

TEST(QueryGrammar, OccurNames) {
  EXPECT_EQ(occur_name(Occur::Should), "Should");
  EXPECT_EQ(occur_name(Occur::Must), "Must");
  EXPECT_EQ(occur_name(Occur::MustNot), "MustNot");
  // Pins the numeric value as well as the name, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(Occur::MustNot), 2);
}

}  // namespace
}  // namespace kerrix_query_grammar
