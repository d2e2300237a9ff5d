// "default" on random text mixing scripts: every token is a maximal run of alphanumeric
// characters (as ICU classifies them), its offsets point at that run, and its text is the
// run lower-cased character by character (so a capital sigma never becomes a final sigma).
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

#include "kerrix/tokenizer/tokenizer_manager.h"

namespace kerrix {
namespace {

bool icu_alphanumeric(UChar32 c) {
  const auto category = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || category == U_DECIMAL_DIGIT_NUMBER ||
         category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Characters of several scripts and classes, with capital sigma, dotted capital I, marks,
// numbers of every category, punctuation, blanks and emoji.
const std::vector<UChar32> kAlphabet = {
    'a',    'Z',    '7',    '_',    '\'',   '-',    ' ',    '\n',   '.',     0x00C9,  0x00DF, 0x0130, 0x03A3,
    0x03A9, 0x03C2, 0x0416, 0x0436, 0x05D0, 0x0627, 0x0663, 0x0915, 0x093F,  0x0301,  0x4E2D, 0x6587, 0x3042,
    0xAC00, 0x216B, 0x00B2, 0x00BD, 0x2460, 0x00A0, 0x3000, 0x2014, 0x1F600, 0x1D400, 0xFF21, 0x0E01, 0x10D0,
};

std::string random_text(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string text;
  const std::size_t n = length(random);
  for (std::size_t i = 0; i < n; ++i) {
    char bytes[4];
    int32_t size = 0;
    U8_APPEND_UNSAFE(bytes, size, kAlphabet[pick(random)]);
    text.append(bytes, static_cast<std::size_t>(size));
  }
  return text;
}

// The run lower-cased as a whole by ICU after every capital sigma became σ, which leaves
// no context rule that a character-by-character mapping would not apply.
std::string expected_lower(std::string_view run) {
  std::string without_capital_sigma;
  for (std::size_t i = 0; i < run.size();) {
    UChar32 c = 0;
    U8_NEXT(run.data(), i, run.size(), c);
    char bytes[4];
    int32_t size = 0;
    U8_APPEND_UNSAFE(bytes, size, c == 0x03A3 ? 0x03C3 : c);
    without_capital_sigma.append(bytes, static_cast<std::size_t>(size));
  }
  std::string out;
  icu::UnicodeString::fromUTF8(without_capital_sigma).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

TEST(DefaultAnalyzer, TokensAreMaximalAlphanumericRuns) {
  TextAnalyzer analyzer = TokenizerManager::with_builtin_analyzers().get("default").value();
  std::mt19937 random(20261216);
  for (int round = 0; round < 10'000; ++round) {
    const std::string text = random_text(random);
    // Expected runs by ICU.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      UChar32 c = 0;
      U8_NEXT(text.data(), i, text.size(), c);
      if (!icu_alphanumeric(c)) continue;
      if (!runs.empty() && runs.back().second == start) {
        runs.back().second = i;
      } else {
        runs.emplace_back(start, i);
      }
    }
    auto stream = analyzer.token_stream(text);
    std::size_t position = 0;
    for (const auto& [from, to] : runs) {
      if (to - from >= 40) {
        ++position;  // dropped, but it took its position
        continue;
      }
      const Token* token = stream->next();
      ASSERT_NE(token, nullptr) << text;
      EXPECT_EQ(token->offset_from, from) << text;
      EXPECT_EQ(token->offset_to, to) << text;
      EXPECT_EQ(token->position, position++) << text;
      EXPECT_EQ(token->text, expected_lower(std::string_view(text).substr(from, to - from))) << text;
      // A final sigma appears only where the text had one.
      if (text.substr(from, to - from).find("\xcf\x82") == std::string::npos) {
        EXPECT_EQ(token->text.find("\xcf\x82"), std::string::npos) << text;
      }
    }
    EXPECT_EQ(stream->next(), nullptr) << text;
  }
}

}  // namespace
}  // namespace kerrix
