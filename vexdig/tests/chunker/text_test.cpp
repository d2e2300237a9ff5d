/*
 * Checks the white space helpers on UTF-8 text, where a space may take several bytes and must be
 * trimmed or counted as one character.
 */
#include "chunker/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vexdig::chunker {
namespace {

TEST(WhiteSpaceTest, TrimsAndCountsByUnicodeWhiteSpace) {
  const std::string ideographic = "\xE3\x80\x80", nbsp = "\xC2\xA0", zwsp = "\xE2\x80\x8B";
  EXPECT_EQ(trim_white_space(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(trim_white_space(ideographic + nbsp + "x" + nbsp), "x");
  EXPECT_EQ(trim_white_space(zwsp + "x"), zwsp + "x");  // U+200B is not White_Space
  // The byte FF is not valid UTF-8; it stays, while the space after it goes.
  EXPECT_EQ(trim_white_space("x\xFF "), "x\xFF");
  EXPECT_TRUE(is_blank(" \n\t" + ideographic));
  EXPECT_FALSE(is_blank(" . "));

  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("  one two\tthree\n"), 3u);
  EXPECT_EQ(count_words("a" + ideographic + "b" + nbsp + "c"), 3u);
  EXPECT_EQ(last_word("--- Page 3 ---"), "---");
  EXPECT_EQ(last_word("Page Break 7 \n"), "7");
  // No word at all gives an empty string.
  EXPECT_EQ(last_word("   "), "");
}

}  // namespace
}  // namespace vexdig::chunker
