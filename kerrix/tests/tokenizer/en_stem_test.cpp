// The "en_stem" analyzer against stems written by Snowball's own `stemwords -l english`
// (fixtures/make_en_stem_fixture.sh).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kerrix/tokenizer/tokenizer_manager.h"
#include "test_paths.h"

namespace kerrix {
namespace {

// Each fixture line holds a word and its expected stem, separated by blanks.
TEST(EnStem, MatchesSnowballOnFiveThousandWords) {
  std::ifstream file(std::string(KERRIX_TOKENIZER_FIXTURES) + "/en_stem_words.txt");
  ASSERT_TRUE(file) << "missing fixture";
  TextAnalyzer analyzer = TokenizerManager::with_builtin_analyzers().get("en_stem").value();
  std::string line;
  int words = 0;
  int mismatches = 0;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string word;
    std::string stem;
    fields >> word >> stem;
    auto stream = analyzer.token_stream(word);
    const Token* token = stream->next();
    ASSERT_NE(token, nullptr) << word;
    // The counter rises only on a mismatch, and the first ten are printed. With 12 wrong stems the
    // log shows ten of them, and the last check reports 12.
    if (token->text != stem && ++mismatches <= 10) ADD_FAILURE() << word << ": " << token->text << " != " << stem;
    EXPECT_EQ(stream->next(), nullptr) << word;
    ++words;
  }
  // Without this count, an empty or truncated fixture would pass with few or no comparisons.
  EXPECT_EQ(words, 5000);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace kerrix
