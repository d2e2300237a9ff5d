// Building a model's tokenizer from its four files: settings, special tokens, failures.
#include "corvane/tokenizer_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvane/error.h"
#include "test_paths.h"

namespace {

const std::filesystem::path kFixtures = CORVANE_TOKENIZER_FIXTURES;

// Binary mode keeps line endings as they are. A file that cannot be opened yields an empty string,
// so a wrong path shows up later as a tokenizer that does not build.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cased BERT fixture declares its own padding (fixed, left, pad id 3) and truncation
// (4 tokens); neither may survive the set-up.
corvane::TokenizerFiles files(std::string config = R"({"pad_token_id": 1})",
                              std::string tokenizer_config = R"({"model_max_length": 512, "pad_token": "[PAD]"})",
                              std::string special_tokens_map = "{}") {
  // The struct takes special_tokens_map before tokenizer_config, the reverse of this function's
  // parameters. All are strings, so a swap would still compile.
  return {read_file(kFixtures / "bert-cased" / "tokenizer.json"), std::move(config), std::move(special_tokens_map),
          std::move(tokenizer_config)};
}

// Returns the top-level message only, without the causes. The text "no error" makes an unexpected
// success fail the comparison readably.
std::string error_of(const corvane::TokenizerFiles& input) {
  try {
    (void)corvane::build_tokenizer(input, 512);
  } catch (const corvane::Error& error) {
    return error.message();
  }
  return "no error";
}

TEST(BuildTokenizer, MaximumLengthIsTheSmallerOfRequestAndModelLimit) {
  // The limit is kept as raw JSON text, so that floats, negatives and integers beyond 64 bits go
  // through the real number parsing. Fractions are cut (77.9 gives 77), negatives become 0, and
  // huge values saturate, which leaves the requested 512 as the smaller.
  struct Case {
    std::string model_max_length;
    std::size_t requested;
    std::size_t expected;
  } cases[] = {
      {"8192", 512, 512},
      {"128", 512, 128},
      {"1e30", 512, 512},
      {"-5", 512, 0},
      {"1000000000000000019884624838656", 512, 512},
      {"77.9", 512, 77},
      {"16", 8, 8},
  };
  for (const auto& c : cases) {
    auto tokenizer = corvane::build_tokenizer(
        files(R"({})", R"({"pad_token": "[PAD]", "model_max_length": )" + c.model_max_length + "}"), c.requested);
    // Must stop the test when truncation is unset, since the next lines dereference it.
    ASSERT_TRUE(tokenizer.truncation()) << c.model_max_length;
    EXPECT_EQ(tokenizer.truncation()->max_length, c.expected) << c.model_max_length;
    EXPECT_EQ(tokenizer.truncation()->strategy, corvane::TruncationStrategy::LongestFirst);
    EXPECT_EQ(tokenizer.truncation()->direction, corvane::Direction::Right);
  }
}

TEST(BuildTokenizer, PadIdComesFromConfigOnlyWhenANonNegativeInteger) {
  // Null, negative and fractional values, and a config that is not an object, all give 0 without
  // an error. 4294967297 is 2^32 + 1 and keeps only its low 32 bits, hence 1.
  struct Case {
    std::string config;
    uint32_t expected;
  } cases[] = {
      {R"({})", 0},
      {R"({"pad_token_id": null})", 0},
      {R"({"pad_token_id": 1})", 1},
      {R"({"pad_token_id": -1})", 0},
      {R"({"pad_token_id": 2.5})", 0},
      {R"([1])", 0},
      {R"({"pad_token_id": 4294967297})", 1},
  };
  for (const auto& c : cases) {
    auto tokenizer = corvane::build_tokenizer(files(c.config), 512);
    ASSERT_TRUE(tokenizer.padding()) << c.config;
    EXPECT_EQ(tokenizer.padding()->pad_id, c.expected) << c.config;
  }
}

TEST(BuildTokenizer, BatchesArePaddedOnTheRightToTheLongestWithTheConfiguredPadId) {
  auto tokenizer = corvane::build_tokenizer(files(R"({"pad_token_id": 1})"), 512);
  const auto& padding = *tokenizer.padding();
  EXPECT_EQ(padding.strategy, corvane::PaddingStrategy::BatchLongest);
  EXPECT_EQ(padding.pad_token, "[PAD]");
  EXPECT_FALSE(padding.pad_to_multiple_of);
  // 3 and 7 tokens with [CLS] and [SEP]; the file's own truncation at 4 is gone.
  std::vector<std::string> texts{"a", "a b c d e"};
  auto batch = tokenizer.encode_batch(texts);
  ASSERT_EQ(batch.size(), 2u);
  // "a" is 3 tokens and "a b c d e" is 7, so the short text gains four pads. The fixed length
  // declared in the fixture would show as another size.
  EXPECT_EQ(batch[0].size(), 7u);
  EXPECT_EQ(batch[1].size(), 7u);
  // [CLS] still comes first, so the pads went to the right although the fixture asks for the left.
  EXPECT_EQ(batch[0].ids[0], *tokenizer.token_to_id("[CLS]"));
  // The three real tokens end at index 3; the remaining four ids must all be the configured pad id
  // 1.
  EXPECT_EQ((std::vector<uint32_t>(batch[0].ids.begin() + 3, batch[0].ids.end())), std::vector<uint32_t>(4, 1));
  EXPECT_EQ(batch[0].attention_mask, (std::vector<uint32_t>{1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(batch[0].type_ids, std::vector<uint32_t>(7, 0));
}

TEST(BuildTokenizer, LongTextsAreCutAtTheMaximumLength) {
  auto tokenizer = corvane::build_tokenizer(files(R"({})", R"({"model_max_length": 6, "pad_token": "[PAD]"})"), 512);
  auto encoding = tokenizer.encode("a b c d e f g h");
  // The limit counts the special tokens: [CLS], four letters and [SEP] make 6, so the text is cut
  // before the specials are added around it.
  EXPECT_EQ(encoding.size(), 6u);
  EXPECT_EQ(encoding.ids.back(), *tokenizer.token_to_id("[SEP]"));
}

TEST(BuildTokenizer, SpecialTokensOfTheMapAreRegisteredWhenWellFormed) {
  // Only "a_string" and "b_object" add tokens. The object without "single_word", the list and the
  // number are skipped without an error, and "[MASK]" is already known.
  auto tokenizer = corvane::build_tokenizer(files(R"({})", R"({"model_max_length": 512, "pad_token": "[PAD]"})",
                                                  R"({"a_string": "<extra>",
                "b_object": {"content": "<full>", "single_word": false, "lstrip": false, "rstrip": false,
                             "normalized": false},
                "c_missing_flag": {"content": "<partial>", "lstrip": false, "rstrip": false, "normalized": false},
                "d_list": ["<listed>"],
                "e_number": 7,
                "f_known": "[MASK]"})"),
                                            512);
  // The size is taken after the special tokens were registered, so it includes them.
  const std::size_t model_size = tokenizer.vocab_size();
  auto extra = tokenizer.token_to_id("<extra>");
  auto full = tokenizer.token_to_id("<full>");
  ASSERT_TRUE(extra && full);
  EXPECT_EQ(*full, *extra + 1);  // registered in key order
  // "<full>" holds the last id, which shows that none of the later entries in the map added a
  // token.
  EXPECT_EQ(*full + 1, model_size);
  EXPECT_FALSE(tokenizer.token_to_id("<partial>"));
  EXPECT_FALSE(tokenizer.token_to_id("<listed>"));
  EXPECT_EQ(tokenizer.token_to_id("[MASK]"), 4u);  // an existing token keeps its id
  // Registered tokens are found in the text as single tokens.
  auto encoding = tokenizer.encode("x<extra>y <full>", false);
  EXPECT_EQ(encoding.ids,
            (std::vector<uint32_t>{*tokenizer.token_to_id("x"), *extra, *tokenizer.token_to_id("y"), *full}));
}

TEST(BuildTokenizer, FailuresCarryTheExactMessages) {
  const std::string tokenizer_json = read_file(kFixtures / "bert-cased" / "tokenizer.json");
  const std::string valid_config = R"({"model_max_length": 512, "pad_token": "[PAD]"})";
  // Each case damages one file and leaves the other three valid. "[]" parses but is not an object,
  // and a trailing "x" is rejected as well. The `[512]` case lacks both settings and reports
  // model_max_length, so that setting is checked before pad_token.
  struct Case {
    corvane::TokenizerFiles input;
    std::string message;
  } cases[] = {
      {{tokenizer_json, "{", "{}", valid_config},
       "Error building TokenizerFiles for UserDefinedEmbeddingModel. Could not read config.json file."},
      {{tokenizer_json, "{}", "nope", valid_config},
       "Error building TokenizerFiles for UserDefinedEmbeddingModel. Could not read special_tokens_map.json file."},
      {{tokenizer_json, "{}", "{}", "{,}"},
       "Error building TokenizerFiles for UserDefinedEmbeddingModel. Could not read tokenizer_config.json file."},
      {{tokenizer_json + "x", "{}", "{}", valid_config},
       "Error building TokenizerFiles for UserDefinedEmbeddingModel. Could not read tokenizer.json file."},
      {{"[]", "{}", "{}", valid_config},
       "Error building TokenizerFiles for UserDefinedEmbeddingModel. Could not read tokenizer.json file."},
      {{tokenizer_json, "{}", "{}", R"({"pad_token": "[PAD]"})"},
       "Error reading model_max_length from tokenizer_config.json"},
      {{tokenizer_json, "{}", "{}", R"({"model_max_length": "512", "pad_token": "[PAD]"})"},
       "Error reading model_max_length from tokenizer_config.json"},
      {{tokenizer_json, "{}", "{}", R"([512])"}, "Error reading model_max_length from tokenizer_config.json"},
      {{tokenizer_json, "{}", "{}", R"({"model_max_length": 512})"},
       "Error reading pad_token from tokenizer_config.json"},
      {{tokenizer_json, "{}", "{}", R"({"model_max_length": 512, "pad_token": {"content": "[PAD]"}})"},
       "Error reading pad_token from tokenizer_config.json"},
  };
  // The comparison is for the exact text, so any change in wording breaks this test.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.message) << c.input.tokenizer_config_json;
}

TEST(BuildTokenizer, UnreadableFilesAreInvalidDataAndTrailingWhiteSpaceIsAccepted) {
  auto input = files();
  // The text starts with a complete JSON value; what follows it must still be rejected.
  input.config_json = "{} garbage";
  try {
    (void)corvane::build_tokenizer(input, 512);
    // Reached only if nothing was thrown.
    FAIL() << "no error";
  } catch (const corvane::Error& error) {
    EXPECT_EQ(error.kind(), corvane::ErrorKind::InvalidData);
  }
  // Starts again from valid files, because `config_json` is still damaged at this point.
  input = files();
  input.tokenizer_json += " \t\r\n";
  EXPECT_NO_THROW((void)corvane::build_tokenizer(input, 512));
}

TEST(BuildTokenizer, AnUnknownComponentIsNamedInTheCause) {
  auto input = files();
  // The model section is complete, with its [UNK] entry, so that the normalizer is the only part
  // that can fail.
  input.tokenizer_json = R"({"model": {"type": "WordPiece", "vocab": {"[UNK]": 0}}, "normalizer": {"type": "Fancy"}})";
  try {
    (void)corvane::build_tokenizer(input, 512);
    FAIL() << "no error";
  } catch (const corvane::Error& error) {
    // `back()` on an empty list is undefined, so the test must stop here if there are no causes.
    ASSERT_FALSE(error.causes().empty());
    // The component is named in the last cause, and a substring search leaves room for text around
    // it.
    EXPECT_NE(error.causes().back().find("Unknown normalizer type \"Fancy\""), std::string::npos);
  }
}

}  // namespace
