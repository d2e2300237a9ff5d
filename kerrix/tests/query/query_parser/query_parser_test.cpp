/*
 * Checks how query texts become queries, first by form and then by effect. Small helpers nest into
 * each other to spell the expected debug text, from a term through a term query to a boolean, and
 * expect_rows compares it with what parsed() returns. Errors go through the same comparison, as
 * text with an "error: " prefix. SearchFixture then runs parsed queries over a committed index and
 * compares the documents found. Because whole strings are compared, any change to a query's debug
 * format breaks the expectations here too.
 */
#include "kerrix/query/query_parser/query_parser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kerrix/collector/top_docs.h"
#include "kerrix_query_grammar/query_grammar.h"
#include "parser_index.h"
#include "test_support/temp_dir.h"

namespace kerrix {
namespace {

using testing::all_types_parser;
using testing::store_parser;

// The query's debug form, or "error: " and the message.
std::string parsed(const QueryParser& parser, std::string_view text) {
  auto result = parser.parse_query(text);
  return result.ok() ? result.value()->debug_format() : "error: " + result.error().message();
}

// The debug forms of the queries the parser builds.
std::string text_term(uint32_t field, std::string_view text) {
  return fmt::format(R"(Term(field={}, type=Str, "{}"))", field, text);
}
std::string term_query(const std::string& term) {
  return "TermQuery(" + term + ")";
}
// Clauses are written in the order given, and that order counts, because the result is compared as
// text.
std::string boolean(std::initializer_list<std::pair<std::string_view, std::string>> clauses) {
  std::string text = "BooleanQuery { subqueries: [";
  bool first = true;
  for (const auto& [occur, query] : clauses) {
    text += fmt::format("{}({}, {})", first ? "" : ", ", occur, query);
    first = false;
  }
  return text + "] }";
}
// A word on both default fields of the store parser.
std::string both(std::string_view word) {
  // A bare word becomes one Should clause per default field, so a match in either content or
  // signature is enough.
  return boolean({{"Should", term_query(text_term(0, word))}, {"Should", term_query(text_term(1, word))}});
}
std::string phrase(uint32_t field, std::string_view first, std::string_view second, uint32_t slop = 0) {
  return fmt::format("PhraseQuery {{ field: {}, phrase_terms: [(0, {}), (1, {})], slop: {} }}", field,
                     text_term(field, first), text_term(field, second), slop);
}
// The prefix takes the offset after the last full term, here 1, and the expansion limit of 50 is
// part of the expectation.
std::string phrase_prefix(uint32_t field, std::string_view first, std::string_view prefix) {
  return fmt::format("PhrasePrefixQuery {{ field: {}, phrase_terms: [(0, {})], prefix: (1, {}), max_expansions: 50 }}",
                     field, text_term(field, first), text_term(field, prefix));
}
// Bounds are passed as finished text. For u64 fields they show the eight bytes of the value,
// highest first, so 5 is Included([0, 0, 0, 0, 0, 0, 0, 5]); for text fields they show the bytes
// of the token, so a is [97].
std::string range(std::string_view field, std::string_view type, std::string_view lower, std::string_view upper) {
  return fmt::format("RangeQuery {{ field: \"{}\", value_type: {}, lower_bound: {}, upper_bound: {}, limit: None }}",
                     field, type, lower, upper);
}

struct Row {
  std::string_view text;
  std::string expected;
};

void expect_rows(const QueryParser& parser, const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(parsed(parser, row.text), row.expected) << "query: " << row.text;
}

// One word of the query language can give several tokens: "foo-bar" splits in two and becomes a
// phrase, the same as when quoted. A star after a quoted phrase asks for a prefix match and needs
// at least two tokens, so "foo"* in quotes fails, whereas the unquoted foo* is simply the word
// foo.
TEST(QueryParserTest, StoreParserBuildsItsQueries) {
  const std::string excluding = "error: Invalid query: Only excluding terms given";
  // A range open at both ends becomes EmptyQuery, and beside another word its clause is dropped.
  // Square brackets include a bound and braces exclude it. Repeated values in a set collapse, so
  // IN [1 2 2] keeps two terms. The boost 1.00000001 rounds to 1 as a float, and no Boost wrapper
  // appears.
  expect_rows(
      store_parser(),
      {
          {"", "EmptyQuery"},
          {"   ", "EmptyQuery"},
          {"foo", both("foo")},
          {"foo bar", boolean({{"Should", both("foo")}, {"Should", both("bar")}})},
          {"foo-bar", boolean({{"Should", phrase(0, "foo", "bar")}, {"Should", phrase(1, "foo", "bar")}})},
          {"\"foo bar\"", boolean({{"Should", phrase(0, "foo", "bar")}, {"Should", phrase(1, "foo", "bar")}})},
          {"content:'Foo, bar'~3", phrase(0, "foo", "bar", 3)},
          {"\"foo ba\"*",
           boolean({{"Should", phrase_prefix(0, "foo", "ba")}, {"Should", phrase_prefix(1, "foo", "ba")}})},
          {"foo*", both("foo")},
          {"content:\"foo\"*",
           "error: The phrase 'foo' does not produce at least two terms using the tokenizer 'default'"},
          {"-foo", excluding},
          {"NOT foo", excluding},
          {"bar -foo", boolean({{"Should", both("bar")}, {"MustNot", both("foo")}})},
          {"???", "EmptyQuery"},
          {"??? !!!", excluding},
          {"title:foo", "error: Field does not exist: 'title'"},
          {"path:src", term_query(text_term(3, "src"))},
          {"chunk_id:5", term_query("Term(field=2, type=U64, 5)")},
          {"chunk_id:x", "error: 'x' is not an integer"},
          {"chunk_id:12345678901234567890123",
           "error: '12345678901234567890123': the number is too large"},
          {"chunk_id:[1 TO 5]",
           range("chunk_id", "U64", "Included([0, 0, 0, 0, 0, 0, 0, 1])", "Included([0, 0, 0, 0, 0, 0, 0, 5])")},
          {"chunk_id:{1 TO *]", range("chunk_id", "U64", "Excluded([0, 0, 0, 0, 0, 0, 0, 1])", "Unbounded")},
          {"chunk_id:[* TO *]", "EmptyQuery"},
          {"chunk_id:>*", "EmptyQuery"},
          {"foo chunk_id:[* TO *]", boolean({{"Should", both("foo")}})},
          {"content:[a TO b]", range("content", "Str", "Included([97])", "Included([98])")},
          {"content:[a TO b-c]",
           R"(error: Unsupported query: Range query boundary cannot have multiple tokens: "b-c".)"},
          {"chunk_id: IN [1 2 2]", "TermSetQuery { terms: [Term(field=2, type=U64, 1), Term(field=2, type=U64, 2)] }"},
          {"IN [a]", "error: Unsupported query: Set query need to target a specific field."},
          {"content:*", "error: Unsupported query: Exists query is not supported."},
          {">5", "error: Unsupported query: Range query need to target a specific field."},
          {"x > 3", "error: Unsupported query: Range query need to target a specific field."},
          {"foo^2", "Boost(query=" + both("foo") + ", boost=2)"},
          {"foo^1.00000001", both("foo")},
          {"*", "AllQuery"},
          {"(* -path:x)^0.5",
           "Boost(query=" + boolean({{"Should", "AllQuery"}, {"MustNot", term_query(text_term(3, "x"))}}) +
               ", boost=0.5)"},
          {"a)", "error: Syntax Error: a)"},
      });
}

TEST(QueryParserTest, ConjunctionByDefaultGivesMustClauses) {
  QueryParser parser = store_parser();
  parser.set_conjunction_by_default();
  // Only the clauses between words turn into Must. Inside each word the fields stay Should, so a
  // and b may be found in different fields.
  EXPECT_EQ(parsed(parser, "a b"), boolean({{"Must", both("a")}, {"Must", both("b")}}));
}

TEST(QueryParserTest, FuzzySettingsTurnTermsOfTheirFieldIntoFuzzyQueries) {
  QueryParser parser = store_parser();
  // The setting belongs to field 0 alone: the signature clause stays an exact term query, and so
  // does the number searched in chunk_id.
  parser.set_field_fuzzy(Field{0}, {.distance = 2, .transposition_cost_one = false, .prefix = true});
  EXPECT_EQ(parsed(parser, "foo"),
            boolean({{"Should", "FuzzyTermQuery { term: " + text_term(0, "foo") +
                                    ", distance: 2, transposition_cost_one: false, prefix: true }"},
                     {"Should", term_query(text_term(1, "foo"))}}));
  EXPECT_EQ(parsed(parser, "chunk_id:3"), term_query("Term(field=2, type=U64, 3)"));
}

TEST(QueryParserTest, FieldBoostsWrapTheFieldsQueries) {
  QueryParser parser = store_parser();
  // The boost wraps only the signature clause inside the boolean, not the query as a whole.
  parser.set_field_boost(Field{1}, 3.0f);
  EXPECT_EQ(parsed(parser, "foo"),
            boolean({{"Should", term_query(text_term(0, "foo"))},
                     {"Should", "Boost(query=" + term_query(text_term(1, "foo")) + ", boost=3)"}}));
}

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  // No separator is added, so a piece has to bring its own spaces.
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Hits of a parsed query over a committed index.
struct SearchFixture {
  explicit SearchFixture(Schema schema, const std::vector<OwnedDocument>& documents, QueryParser query_parser)
      : index(dir.path(), std::move(schema), documents), searcher(index.searcher()), parser(std::move(query_parser)) {}

  std::vector<DocId> hits(std::string_view text) const {
    auto result = parser.parse_query(text);
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().message());
    // The ASSERT macros cannot be used in a function that returns a value, so the failure is
    // recorded above and an empty list returned, which avoids reading the value of a failed
    // result.
    if (!result.ok()) return {};
    std::vector<DocId> docs;
    // At most 100 hits are collected, so a fixture needs fewer documents than that for complete
    // lists. Only the document id is kept, which is unique because the index has a single segment.
    for (const auto& [score, address] : searcher.search(*result.value(), TopDocs(100, 0)))
      docs.push_back(address.doc_id);
    // Hits arrive ranked by score; sorting by id lets tests list them in plain order.
    std::sort(docs.begin(), docs.end());
    return docs;
  }

  // The order of these members matters: the index is created inside dir and the searcher comes
  // from the index. Destruction runs in reverse, so dir goes only after both are gone.
  test_support::TempDir dir;
  testing::CommittedTestIndex index;
  Searcher searcher;
  QueryParser parser;
};

TEST(QueryParserTest, ParsedQueriesFindTheirDocuments) {
  const SearchFixture store(testing::store_schema(), testing::store_documents(6), store_parser());
  EXPECT_EQ(store.hits("foo").size(), 6u);
  EXPECT_EQ(store.hits("d2"), (std::vector<DocId>{2}));
  EXPECT_EQ(store.hits("foo -d2 -path:src/4"), (std::vector<DocId>{0, 1, 3, 5}));
  EXPECT_EQ(store.hits("chunk_id:[1 TO 3}"), (std::vector<DocId>{1, 2}));
  EXPECT_EQ(store.hits("chunk_id: IN [5 0 5]"), (std::vector<DocId>{0, 5}));
  EXPECT_EQ(store.hits("kind:Function AND chunk_id:4"), (std::vector<DocId>{4}));
  EXPECT_EQ(store.hits("*").size(), 6u);
  EXPECT_EQ(store.hits("\"bar d3\"").size(), 1u);
  // The content is "foo bar d3", so bar stands between the two words: slop 1 finds the document
  // and the exact phrase below does not. For the same reason the prefix d matches after bar but
  // not after foo.
  EXPECT_EQ(store.hits("\"foo d3\"~1"), (std::vector<DocId>{3}));
  EXPECT_EQ(store.hits("\"foo d3\""), (std::vector<DocId>{}));
  EXPECT_EQ(store.hits("content:\"bar d\"*").size(), 6u);
  EXPECT_EQ(store.hits("content:\"foo d\"*"), (std::vector<DocId>{}));

  const SearchFixture typed(testing::all_types_schema(), testing::all_types_documents(5), all_types_parser());
  // Values derive from the document number i: delta is i - 2, so -1 is document 1; ratio is i / 2,
  // so 1.5 is document 3; the time is i seconds after the epoch. The blob literal is base64 for
  // "AB2", the bytes of document 2.
  EXPECT_EQ(typed.hits("delta:-1"), (std::vector<DocId>{1}));
  EXPECT_EQ(typed.hits("ratio:1.5"), (std::vector<DocId>{3}));
  EXPECT_EQ(typed.hits("flag:true"), (std::vector<DocId>{0, 2, 4}));
  EXPECT_EQ(typed.hits("at:\"1970-01-01T00:00:03Z\""), (std::vector<DocId>{3}));
  EXPECT_EQ(typed.hits("tag:\"/a/1\""), (std::vector<DocId>{1}));
  EXPECT_EQ(typed.hits("blob:QUIy"), (std::vector<DocId>{2}));
  EXPECT_EQ(typed.hits("ip:1.2.3.4"), (std::vector<DocId>{4}));
  EXPECT_EQ(typed.hits("fastnum:[3 TO *]"), (std::vector<DocId>{3, 4}));
  EXPECT_EQ(typed.hits("d1 d3"), (std::vector<DocId>{1, 3}));
}

TEST(QueryParserTest, TextsNestedToTheGrammarsLimitRunASearch) {
  const SearchFixture store(testing::store_schema(), testing::store_documents(3), store_parser());
  // Taking the limit from the grammar keeps the test at the exact edge if that constant changes.
  const size_t limit = kerrix_query_grammar::kMaxNestingDepth;
  // path:x matches nothing, so with optional clauses the innermost d1 still decides, while with
  // AND the same nesting finds nothing. In the third text d1 matches at the outer levels and d2 at
  // the innermost, which gives both documents.
  EXPECT_EQ(store.hits(repeated("(path:x ", limit) + "d1" + repeated(")", limit)), (std::vector<DocId>{1}));
  EXPECT_EQ(store.hits(repeated("(path:x AND ", limit) + "d1" + repeated(")", limit)), (std::vector<DocId>{}));
  EXPECT_EQ(store.hits(repeated("(d1^2 ", limit) + "d2" + repeated(")^0.5", limit)), (std::vector<DocId>{1, 2}));
  // One level more is refused as a syntax error that repeats the whole text.
  const std::string deeper = repeated("(a ", limit + 1) + "b" + repeated(")", limit + 1);
  EXPECT_EQ(parsed(store.parser, deeper), "error: Syntax Error: " + deeper);
}

}  // namespace
}  // namespace kerrix
