// Tokenizer behaviour the reference fixtures do not reach: loading errors, split
// behaviours, added-token flags, truncation strategies and padding options.
#include "corvane/tokenizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "corvane/error.h"
#include "pre_tokenizer.h"
#include "test_paths.h"

namespace {

using corvane::tokenization::Span;
using corvane::tokenization::SplitBehavior;
using nlohmann::json;

// Words are single lowercase letters; ids: [UNK]=0, [CLS]=1, [SEP]=2, a=3, b=4, ...
json small_tokenizer() {
  // The letters take ids 3 to 28, so tests that add entries of their own use ids from 30 up.
  json vocab = {{"[UNK]", 0}, {"[CLS]", 1}, {"[SEP]", 2}};
  for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 3 + (c - 'a');
  return {
      {"added_tokens", json::array({{{"id", 1}, {"content", "[CLS]"}, {"special", true}, {"normalized", false}},
                                    {{"id", 2}, {"content", "[SEP]"}, {"special", true}, {"normalized", false}}})},
      {"normalizer", {{"type", "Lowercase"}}},
      {"pre_tokenizer", {{"type", "WhitespaceSplit"}}},
      {"post_processor", {{"type", "BertProcessing"}, {"cls", {"[CLS]", 1}}, {"sep", {"[SEP]", 2}}}},
      {"model", {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"vocab", vocab}}},
  };
}

// Must follow the same formula as the vocabulary in `small_tokenizer`: id('d') is 6.
uint32_t id(char c) {
  return static_cast<uint32_t>(3 + (c - 'a'));
}

// Joins the message and its causes into one string, because the name of the faulty component may
// stand in a cause rather than in the message.
std::string load_error(const json& description) {
  try {
    (void)corvane::Tokenizer::from_json(description.dump());
  } catch (const corvane::Error& error) {
    std::string text = error.message();
    for (const auto& cause : error.causes()) text += ": " + cause;
    return text;
  }
  return "no error";
}

TEST(TokenizerLoading, UnknownOrMalformedComponentsAreNamed) {
  // Each row replaces one section of a working description, so the error can come only from that
  // section. The "Odd" row checks that a component nested in a Sequence is named itself, not the
  // Sequence around it.
  struct Case {
    const char* section;
    json value;
    const char* message;
  } cases[] = {
      {"normalizer", {{"type", "Fancy"}}, "Unknown normalizer type \"Fancy\""},
      {"normalizer", {{"type", "Sequence"}, {"normalizers", {{{"type", "Odd"}}}}}, "Unknown normalizer type \"Odd\""},
      {"pre_tokenizer", {{"type", "UnicodeScripts"}}, "Unknown pre_tokenizer type \"UnicodeScripts\""},
      {"post_processor", {{"type", "Magic"}}, "Unknown post_processor type \"Magic\""},
      {"model", {{"type", "WordLevel"}}, "Unknown model type \"WordLevel\""},
      {"normalizer", {{"clean_text", true}}, "normalizer has no \"type\""},
      {"pre_tokenizer",
       {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}},
       "Invalid regular expression '(unclosed'"},
      {"pre_tokenizer",
       {{"type", "Split"}, {"pattern", {{"Regex", "a"}}}, {"behavior", "Sideways"}},
       "Split: field \"behavior\" must be one of"},
      {"model", {{"type", "WordPiece"}, {"vocab", {{"a", 0}}}}, "the unknown token \"[UNK]\" is not in the vocabulary"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so one row's faulty section does not carry over to the next.
    json description = small_tokenizer();
    description[c.section] = c.value;
    // Only a part of the text is compared, since the messages may be wrapped in others.
    EXPECT_NE(load_error(description).find(c.message), std::string::npos) << load_error(description);
  }
  EXPECT_NE(load_error(json::array()).find("not a JSON object"), std::string::npos);
  try {
    (void)corvane::Tokenizer::from_json(small_tokenizer().dump() + "}");
    FAIL() << "trailing text accepted";
  } catch (const corvane::Error& error) {
    EXPECT_EQ(error.kind(), corvane::ErrorKind::InvalidData);
  }
}

TEST(SplitSpans, EveryBehaviour) {
  // "a--b-" with matches at the dashes.
  const std::vector<Span> matches{{1, 2}, {2, 3}, {4, 5}};
  // MergedWithPrevious gives {0,2} for "a-", but the second dash has no text before it and stands
  // alone as {2,3}. MergedWithNext mirrors this: the first dash stands alone and the second joins
  // "b" as {2,4}. Contiguous joins the two touching dashes into {1,3}. With `invert` the letters
  // count as the matches, so Removed drops them and keeps the dashes, still one by one.
  struct Case {
    SplitBehavior behavior;
    bool invert;
    std::vector<Span> expected;
  } cases[] = {
      {SplitBehavior::Removed, false, {{0, 1}, {3, 4}}},
      {SplitBehavior::Isolated, false, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {SplitBehavior::MergedWithPrevious, false, {{0, 2}, {2, 3}, {3, 5}}},
      {SplitBehavior::MergedWithNext, false, {{0, 1}, {1, 2}, {2, 4}, {4, 5}}},
      {SplitBehavior::Contiguous, false, {{0, 1}, {1, 3}, {3, 4}, {4, 5}}},
      {SplitBehavior::Removed, true, {{1, 2}, {2, 3}, {4, 5}}},
  };
  for (const auto& c : cases) {
    // The first argument is the length of the text; without it the text after the last match could
    // not be given a span.
    EXPECT_EQ(corvane::tokenization::split_spans(5, matches, c.behavior, c.invert), c.expected)
        << static_cast<int>(c.behavior) << " invert " << c.invert;
  }
}

TEST(AddedTokens, SingleWordAndStripFlags) {
  json description = small_tokenizer();
  // With `single_word` the token matches only where no word character touches it, so "ab" and
  // "ab." match but "cab" does not.
  description["added_tokens"].push_back({{"id", 40}, {"content", "ab"}, {"single_word", true}, {"normalized", false}});
  // The strip flags let the match take in the white space on its left and right, so the text on
  // both sides reaches the model without it.
  description["added_tokens"].push_back(
      {{"id", 41}, {"content", "<m>"}, {"lstrip", true}, {"rstrip", true}, {"normalized", false}});
  auto tokenizer = corvane::Tokenizer::from_json(description.dump());
  struct Case {
    const char* text;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"ab", {40}},
      {"ab.", {40, 0}},  // "." is not a word character; it is unknown to the vocabulary
      {"cab", {0}},      // inside a word: no match, and the model cannot spell "cab"
      {"c <m>  d", {id('c'), 41, id('d')}},
      {"c<m>d", {id('c'), 41, id('d')}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizer.encode(c.text, false).ids, c.expected) << c.text;
  EXPECT_EQ(tokenizer.token_to_id("<m>"), 41u);
  EXPECT_EQ(tokenizer.id_to_token(41), "<m>");
  // The size is the highest id plus one, 41 + 1, not the number of tokens: the ids from 29 to 39
  // are unused.
  EXPECT_EQ(tokenizer.vocab_size(), 42u);
}

TEST(Truncation, StrategiesAndDirections) {
  auto tokenizer = corvane::Tokenizer::from_json(small_tokenizer().dump());
  const std::string first = "a b c d e", second = "f g h";
  // A pair carries three special tokens, so a limit of 9 leaves 6 places for 5 + 3 tokens.
  // LongestFirst takes both surplus tokens from the longer first text, giving 3 + 3; a limit of 7
  // leaves 4 places, shared 2 + 2. OnlyFirst at 7 keeps all of the second text and one token of
  // the first. Left cuts from the start, so c, d and e remain.
  struct Case {
    corvane::TruncationParams params;
    std::vector<uint32_t> expected;
  } cases[] = {
      {{.max_length = 9}, {1, id('a'), id('b'), id('c'), 2, id('f'), id('g'), id('h'), 2}},
      {{.max_length = 7}, {1, id('a'), id('b'), 2, id('f'), id('g'), 2}},
      {{.max_length = 7, .strategy = corvane::TruncationStrategy::OnlyFirst},
       {1, id('a'), 2, id('f'), id('g'), id('h'), 2}},
      {{.max_length = 9, .strategy = corvane::TruncationStrategy::OnlySecond},
       {1, id('a'), id('b'), id('c'), id('d'), id('e'), 2, id('f'), 2}},
      {{.max_length = 9, .direction = corvane::Direction::Left},
       {1, id('c'), id('d'), id('e'), 2, id('f'), id('g'), id('h'), 2}},
  };
  for (const auto& c : cases) {
    tokenizer.set_truncation(c.params);
    EXPECT_EQ(tokenizer.encode_pair(first, second).ids, c.expected) << c.params.max_length;
  }
  // A limit of 6 leaves 3 places for 8 tokens. Five must go, but the second text has only three to
  // give, so encoding throws instead of cutting the first.
  tokenizer.set_truncation(
      corvane::TruncationParams{.max_length = 6, .strategy = corvane::TruncationStrategy::OnlySecond});
  EXPECT_THROW((void)tokenizer.encode_pair(first, second), corvane::Error);
  // A single text loses its tail; the special tokens stay.
  tokenizer.set_truncation(corvane::TruncationParams{.max_length = 4});
  EXPECT_EQ(tokenizer.encode(first).ids, (std::vector<uint32_t>{1, id('a'), id('b'), 2}));
  // Without special tokens all four places go to the text, where the call above had room for two
  // letters.
  EXPECT_EQ(tokenizer.encode(first, false).ids, (std::vector<uint32_t>{id('a'), id('b'), id('c'), id('d')}));
}

TEST(Padding, DirectionMultipleAndFixedLength) {
  auto tokenizer = corvane::Tokenizer::from_json(small_tokenizer().dump());
  std::vector<std::string> texts{"a", "a b c"};
  // The texts are 3 and 5 tokens long with their special tokens, so the first gets two pads. Pad
  // id and type id differ from the real values to make the pads visible in both lists.
  tokenizer.set_padding(corvane::PaddingParams{.direction = corvane::Direction::Left, .pad_id = 9, .pad_type_id = 1});
  auto batch = tokenizer.encode_batch(texts);
  EXPECT_EQ(batch[0].ids, (std::vector<uint32_t>{9, 9, 1, id('a'), 2}));
  EXPECT_EQ(batch[0].type_ids, (std::vector<uint32_t>{1, 1, 0, 0, 0}));
  EXPECT_EQ(batch[0].attention_mask, (std::vector<uint32_t>{0, 0, 1, 1, 1}));
  // New parameters replace the old ones entirely, so direction and pad id are back at their
  // defaults. The longest text, 5 tokens, is rounded up to 8.
  tokenizer.set_padding(corvane::PaddingParams{.pad_to_multiple_of = 4});
  batch = tokenizer.encode_batch(texts);
  EXPECT_EQ(batch[1].size(), 8u);
  // A fixed length also applies to a single text, which has no batch to be compared with: 3 tokens
  // become 6, filled with the default pad id 0.
  tokenizer.set_padding(corvane::PaddingParams{.strategy = corvane::PaddingStrategy::Fixed, .fixed_length = 6});
  EXPECT_EQ(tokenizer.encode("a").ids, (std::vector<uint32_t>{1, id('a'), 2, 0, 0, 0}));
}

TEST(Encoding, InvalidUtf8BecomesReplacementCharacters) {
  auto tokenizer = corvane::Tokenizer::from_json(small_tokenizer().dump());
  // The two invalid bytes stand between spaces and form one word after replacement, so they give
  // one unknown id, not two.
  EXPECT_EQ(tokenizer.encode("a \xff\xfe b", false).ids, (std::vector<uint32_t>{id('a'), 0, id('b')}));
}

}  // namespace

namespace {

TEST(PreTokenizers, ConsecutivePunctuationIsIsolatedOneByOne) {
  json description = small_tokenizer();
  // Ids 30 and 31 lie past the letters, which end at 28.
  description["model"]["vocab"]["("] = 30;
  description["model"]["vocab"][")"] = 31;
  description["pre_tokenizer"] = {{"type", "Punctuation"}};
  // Were "()" kept as one piece, the vocabulary would not have it and a single 0 would appear in
  // place of 30, 31.
  EXPECT_EQ(corvane::Tokenizer::from_json(description.dump()).encode("a()b", false).ids,
            (std::vector<uint32_t>{id('a'), 30, 31, id('b')}));
}

TEST(EncodeBatch, ParallelResultsEqualOneByOneEncoding) {
  for (const char* fixture : {"bert-uncased", "roberta-bpe", "xlmr-unigram"}) {
    auto tokenizer =
        corvane::Tokenizer::from_file(std::filesystem::path(CORVANE_TOKENIZER_FIXTURES) / fixture / "tokenizer.json");
    // Set before the batch and left unchanged, so both ways of encoding run under the same limit.
    tokenizer.set_truncation(corvane::TruncationParams{.max_length = 40});
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
      // Each text carries its own number near the start, where the limit of 40 does not cut it
      // off, so a result stored in the wrong place shows up. The accented and Japanese characters
      // add multi-byte input.
      texts.push_back("fn item_" + std::to_string(i) + "(x: u32) -> café { x * " + std::to_string(i % 7) + " } 日本");
    }
    auto batch = tokenizer.encode_batch(texts);
    ASSERT_EQ(batch.size(), texts.size());
    // Compares whole encodings in input order, not just the ids.
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(batch[i], tokenizer.encode(texts[i])) << fixture << i;
  }
}

}  // namespace
