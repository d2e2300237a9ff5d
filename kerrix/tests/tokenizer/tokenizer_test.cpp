/*
 * Runs the built-in analyzers, the stemmer, the facet tokenizer and the pre-tokenized stream on
 * fixed inputs and compares the tokens exactly. Most tests drain a stream into a vector of plain
 * records holding text, byte offsets and position, so one comparison covers all four values and
 * the token count. The others step through a stream by hand to check what happens between tokens
 * and after the last one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kerrix/tokenizer/facet_tokenizer.h"
#include "kerrix/tokenizer/filters.h"
#include "kerrix/tokenizer/pre_tokenized_stream.h"
#include "kerrix/tokenizer/raw_tokenizer.h"
#include "kerrix/tokenizer/simple_tokenizer.h"
#include "kerrix/tokenizer/tokenizer_manager.h"

namespace kerrix {
namespace {

// Offsets are bytes into the original text, with `to` one past the end, so they can differ from
// the length of `text` once lower-casing or stemming has changed it.
struct Expected {
  std::string text;
  std::size_t from;
  std::size_t to;
  std::size_t position;
  bool operator==(const Expected&) const = default;
};

// Lets GoogleTest print a failed comparison readably, for example 'hello' 0..5 @0, instead of
// dumping raw bytes.
std::ostream& operator<<(std::ostream& out, const Expected& t) {
  return out << "'" << t.text << "' " << t.from << ".." << t.to << " @" << t.position;
}

std::vector<Expected> collect(TokenStream& stream) {
  std::vector<Expected> tokens;
  // Copies the fields out of each token, so the result stays valid after the stream moves on or is
  // destroyed.
  stream.process([&](const Token& t) { tokens.push_back({t.text, t.offset_from, t.offset_to, t.position}); });
  return tokens;
}

std::vector<Expected> analyze(std::string_view analyzer_name, std::string_view text) {
  // Calling value() on an unknown name throws, which fails the test instead of returning an empty
  // list.
  TextAnalyzer analyzer = TokenizerManager::with_builtin_analyzers().get(analyzer_name).value();
  // The analyzer is a named local because the stream is still being read on the next line.
  auto stream = analyzer.token_stream(text);
  return collect(*stream);
}

struct AnalyzerCase {
  std::string analyzer;
  std::string text;
  std::vector<Expected> tokens;
};

TEST(Analyzers, CutTextIntoTokens) {
  const std::string forty(40, 'x');
  // One byte below the length at which "default" drops a token; the 40-byte string above is the
  // first length to go.
  const std::string thirty_nine(39, 'y');
  std::string twenty_capital_e_acutes;
  // Two bytes each, so 40 bytes but only 20 characters: a limit that counted characters would keep
  // this word.
  for (int i = 0; i < 20; ++i) twenty_capital_e_acutes += "\xc3\x89";
  const std::vector<AnalyzerCase> cases = {
      {"default", "Hello, World! 42", {{"hello", 0, 5, 0}, {"world", 7, 12, 1}, {"42", 14, 16, 2}}},
      {"default", "first " + forty + " third", {{"first", 0, 5, 0}, {"third", 47, 52, 2}}},
      {"default", "first " + thirty_nine, {{"first", 0, 5, 0}, {thirty_nine, 6, 45, 1}}},
      // The limit counts bytes before lower-casing: 20 two-byte letters are dropped.
      {"default", "a " + twenty_capital_e_acutes + " b", {{"a", 0, 1, 0}, {"b", 43, 44, 2}}},
      {"default",
       "\xc3\x89"
       "COLE",
       {{"\xc3\xa9"
         "cole",
         0, 6, 0}}},
      {"default", "\xc4\xb0", {{"i\xcc\x87", 0, 2, 0}}},
      {"default", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", {{"\xce\xbf\xce\xb4\xce\xbf\xcf\x83", 0, 8, 0}}},
      {"default", "don't foo_bar", {{"don", 0, 3, 0}, {"t", 4, 5, 1}, {"foo", 6, 9, 2}, {"bar", 10, 13, 3}}},
      {"default",
       "caf\xc3\xa9-\xe6\x9d\xb1\xe4\xba\xac \xe2\x85\xab\xc2\xb2",
       {{"caf\xc3\xa9", 0, 5, 0}, {"\xe6\x9d\xb1\xe4\xba\xac", 6, 12, 1}, {"\xe2\x85\xbb\xc2\xb2", 13, 18, 2}}},
      {"default", "", {}},
      {"default", "!!!", {}},
      {"en_stem", "running cats", {{"run", 0, 7, 0}, {"cat", 8, 12, 1}}},
      {"whitespace",
       "a\xc2\xa0"
       "b  C",
       {{"a\xc2\xa0"
         "b",
         0, 4, 0},
        {"C", 6, 7, 1}}},
      {"whitespace", "a\vb", {{"a\vb", 0, 3, 0}}},
      {"whitespace", " \t\n\f\rx", {{"x", 5, 6, 0}}},
      {"raw", "", {{"", 0, 0, 0}}},
      {"raw", "Keep It, All", {{"Keep It, All", 0, 12, 0}}},
  };
  for (const AnalyzerCase& c : cases) {
    EXPECT_EQ(analyze(c.analyzer, c.text), c.tokens) << c.analyzer << " on «" << c.text << "»";
  }
}

TEST(Analyzers, StreamsRestartAndCopiesAreIndependent) {
  TextAnalyzer analyzer = TokenizerManager::with_builtin_analyzers().get("default").value();
  // Copied before either stream exists; the two streams are then advanced in turn, so shared state
  // would show up as a wrong text.
  TextAnalyzer copy = analyzer;
  auto first = analyzer.token_stream("one two");
  auto second = copy.token_stream("three");
  ASSERT_NE(first->next(), nullptr);
  ASSERT_NE(second->next(), nullptr);
  EXPECT_EQ(first->token().text, "one");
  EXPECT_EQ(second->token().text, "three");
  ASSERT_NE(first->next(), nullptr);
  // Advancing the second stream in between has not disturbed the count of the first.
  EXPECT_EQ(first->token().position, 1u);
  EXPECT_EQ(first->next(), nullptr);
  first.reset();
  // The earlier stream stopped after position 1; the new one from the same analyzer counts from 0
  // again.
  auto again = analyzer.token_stream("four");
  EXPECT_EQ(collect(*again), (std::vector<Expected>{{"four", 0, 4, 0}}));
}

TEST(Stemmer, EveryLanguageStems) {
  struct Case {
    StemmerLanguage language;
    std::string word;
    std::string stem;
  };
  const std::vector<Case> cases = {
      {StemmerLanguage::English, "running", "run"},
      {StemmerLanguage::French, "continuellement", "continuel"},
      {StemmerLanguage::German, "katzen", "katz"},
      {StemmerLanguage::Russian, "\xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb8", "\xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3"},
  };
  for (const Case& c : cases) {
    SnowballStemmer stemmer(c.language);
    std::string out;
    ASSERT_TRUE(stemmer.stem(c.word, out));
    EXPECT_EQ(out, c.stem) << c.word;
  }
  // Casts 0 to 17 to the enum, so languages without a case above are at least constructed and run
  // once. Only success is checked, since the stem of "word" depends on the language.
  for (int language = 0; language < 18; ++language) {
    SnowballStemmer stemmer(static_cast<StemmerLanguage>(language));
    std::string out;
    EXPECT_TRUE(stemmer.stem("word", out)) << language;
  }
}

TEST(FacetTokenizer, YieldsEveryAncestor) {
  struct Case {
    std::string facet;
    std::vector<std::string> tokens;
  };
  // Levels are separated by a NUL byte, so the lengths are given explicitly; a plain literal would
  // end at the first NUL. "a\0b\0c" gives the root as an empty string, then prefixes of 1, 3 and 5
  // bytes. The empty facet gives the root alone.
  const std::vector<Case> cases = {
      {std::string("a\0b\0c", 5), {"", "a", std::string("a\0b", 3), std::string("a\0b\0c", 5)}},
      {std::string("a\0b", 3), {"", "a", std::string("a\0b", 3)}},
      {"", {""}},
      {"x", {"", "x"}},
      {std::string("\xc3\xa9t\xc3\xa9\0\xe6\x9d\xb1", 9),
       {"", "\xc3\xa9t\xc3\xa9", std::string("\xc3\xa9t\xc3\xa9\0\xe6\x9d\xb1", 9)}},
  };
  for (const Case& c : cases) {
    FacetTokenizer tokenizer;
    FacetTokenStream stream = tokenizer.stream(c.facet);
    std::vector<std::string> tokens;
    while (stream.advance()) {
      tokens.push_back(stream.token().text);
      // All ancestors share position 0: they are alternatives for one facet, not successive words.
      EXPECT_EQ(stream.token().position, 0u);
    }
    EXPECT_EQ(tokens, c.tokens);
    // A finished stream stays finished when asked again.
    EXPECT_FALSE(stream.advance());
  }
}

TEST(TokenizerManager, LooksUpAndReplacesForEveryHandle) {
  TokenizerManager manager = TokenizerManager::with_builtin_analyzers();
  // Copied before the replacement below, so finding the new analyzer through it shows that copies
  // share one registry.
  const TokenizerManager other = manager;
  EXPECT_FALSE(manager.get("nope"));
  // A default-constructed manager starts without the built-in analyzers.
  EXPECT_FALSE(TokenizerManager().get("default"));
  manager.register_analyzer("default", TextAnalyzer::of(RawTokenizer{}));
  TextAnalyzer replaced = other.get("default").value();
  auto stream = replaced.token_stream("Two Words");
  // "default" would have given two lower-cased tokens; one unchanged token proves the raw
  // tokenizer answered.
  EXPECT_EQ(collect(*stream), (std::vector<Expected>{{"Two Words", 0, 9, 0}}));
}

TEST(PreTokenizedStream, GivesStoredTokensUnchanged) {
  // The capital letter and the numbers not starting at zero would expose any lower-casing or
  // renumbering.
  Token a{3, 5, 7, "Ab", 2};
  Token b{9, 10, 8, "c", 1};
  PreTokenizedStream stream(PreTokenizedString{"text", {a, b}});
  ASSERT_TRUE(stream.advance());
  EXPECT_EQ(stream.token(), a);
  // next() and advance() move the same cursor, so mixing them must not skip or repeat a token.
  ASSERT_NE(stream.next(), nullptr);
  EXPECT_EQ(stream.token(), b);
  EXPECT_FALSE(stream.advance());
  EXPECT_EQ(stream.next(), nullptr);

  PreTokenizedStream empty(PreTokenizedString{});
  EXPECT_FALSE(empty.advance());
}

TEST(PreTokenizedStreamDeathTest, TokenBeforeAdvanceStops) {
  PreTokenizedStream stream(PreTokenizedString{"a", {Token{}}});
  // The expected message is a regular expression, so its parentheses are escaped. A token is
  // stored, which means the stop comes from the missing advance() and not from an empty list.
  EXPECT_DEATH((void)stream.token(), "TokenStream not initialized. You should call advance\\(\\) at least once.");
}

}  // namespace
}  // namespace kerrix
