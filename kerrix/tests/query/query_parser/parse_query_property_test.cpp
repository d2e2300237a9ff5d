// Random query texts through the parser over both test schemas: every text gives a query or
// an error, the same one each time, without crashing, and every query counts its matches
// over a small index. Bounded in count; the seeds are fixed.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "parser_index.h"
#include "test_support/temp_dir.h"

namespace kerrix {
namespace {

// Pieces of the query language and of the two schemas' field names and values.
constexpr std::string_view kFragments[] = {
    " ", " ", "  ", "\t", "(", ")", "\"", "'", "+", "-", "^", "^2", "^0.5", "~1", "*", ":", "[", "]", "{", "}", " TO ",
    " AND ", " OR ", "NOT ", " IN [", ">", ">=", "<", "<=", "\\", ".", "=", "!", "?", "/", "a", "foo", "bar", "b-c",
    "???", "5", "-5", "+5", "1.5", "x", "true", "yes", "99999999999999999999", "QUJD", "QQ==", "QR==", "1.2.3.4",
    "\"::1\"", "\"2024-01-02T03:04:05Z\"", "2024-01-01T00:00:00Z", "\"/a/b\"", "a/b", "content:", "signature:",
    "chunk_id:", "path:", "kind:", "title:", "count:", "delta:", "ratio:", "flag:", "at:", "tag:", "blob:", "ip:",
    "body:", "note:", "attrs.", "attrs.n:", "dotted.a.b:", "hidden:", "fastnum:", "nope:", "é", "\xff",
};

std::string random_text(std::mt19937& random) {
  std::uniform_int_distribution<size_t> count(0, 12);
  std::uniform_int_distribution<size_t> pick(0, std::size(kFragments) - 1);
  std::string text;
  for (size_t n = count(random); n > 0; --n) text += kFragments[pick(random)];
  return text;
}

// The outcome of one text, as a comparable string; a query also counts its matches (a
// weight may refuse it with a KerrixError, e.g. a set on a field that is only fast).
std::string outcome(const QueryParser& parser, std::string_view text, const Searcher* searcher = nullptr) {
  auto result = parser.parse_query(text);
  if (!result.ok()) {
    const std::string message = result.error().message();
    EXPECT_FALSE(message.empty()) << text;
    return "error: " + message;
  }
  if (searcher != nullptr) {
    try {
      EXPECT_LE(result.value()->count(*searcher), searcher->num_docs()) << text;
    } catch (const KerrixError&) {
    }
  }
  return result.value()->debug_format();
}

// A parser with the index of its schema.
struct Searched {
  QueryParser parser;
  const Searcher* searcher;
};

TEST(ParseQueryPropertyTest, RandomTextsGiveAQueryOrAnErrorDeterministically) {
  test_support::TempDir store_dir;
  test_support::TempDir all_types_dir;
  const testing::CommittedTestIndex store(store_dir.path(), testing::store_schema(), testing::store_documents(6));
  const testing::CommittedTestIndex all_types(all_types_dir.path(), testing::all_types_schema(),
                                              testing::all_types_documents(6));
  const Searcher store_searcher = store.searcher();
  const Searcher all_types_searcher = all_types.searcher();
  QueryParser conjunctive = testing::store_parser();
  conjunctive.set_conjunction_by_default();
  QueryParser tuned = testing::all_types_parser();
  tuned.set_field_boost(Field{testing::kBody}, 0.5f);
  tuned.set_field_fuzzy(Field{testing::kBody}, {});
  const Searched parsers[] = {{testing::store_parser(), &store_searcher},
                              {testing::all_types_parser(), &all_types_searcher},
                              {std::move(conjunctive), &store_searcher},
                              {std::move(tuned), &all_types_searcher}};
  std::mt19937 random(42);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = random_text(random);
    for (const Searched& searched : parsers) {
      EXPECT_EQ(outcome(searched.parser, text, searched.searcher), outcome(searched.parser, text)) << text;
    }
  }
}

TEST(ParseQueryPropertyTest, RandomBytesNeverCrashTheParser) {
  const QueryParser parsers[] = {testing::store_parser(), testing::all_types_parser()};
  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 3000; ++i) {
    std::string text(static_cast<size_t>(length(random)), '\0');
    for (char& c : text) c = static_cast<char>(byte(random));
    for (const QueryParser& parser : parsers) (void)outcome(parser, text);
  }
}

}  // namespace
}  // namespace kerrix
