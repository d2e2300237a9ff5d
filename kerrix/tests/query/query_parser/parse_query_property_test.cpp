// Random query texts through the parser over both test schemas: every text gives a query or
// an error, the same one each time, without crashing. Bounded in count; the seed is fixed.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "parser_schemas.h"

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

// The outcome of one text, as a comparable string.
std::string outcome(const QueryParser& parser, std::string_view text) {
  auto result = parser.resolve_query(text);
  if (!result.ok()) {
    const std::string message = result.error().message();
    EXPECT_FALSE(message.empty()) << text;
    return "error: " + message;
  }
  EXPECT_FALSE(is_all_negative(result.value()) && !result.value().is_empty_clause()) << text;
  return debug_string(result.value());
}

TEST(ParseQueryPropertyTest, RandomTextsGiveAQueryOrAnErrorDeterministically) {
  QueryParser conjunctive = testing::store_parser();
  conjunctive.set_conjunction_by_default();
  QueryParser boosted = testing::all_types_parser();
  boosted.set_field_boost(Field{testing::kBody}, 0.5f);
  const QueryParser parsers[] = {testing::store_parser(), testing::all_types_parser(), std::move(conjunctive),
                                 std::move(boosted)};
  std::mt19937 random(42);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = random_text(random);
    for (const QueryParser& parser : parsers) {
      EXPECT_EQ(outcome(parser, text), outcome(parser, text)) << text;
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
