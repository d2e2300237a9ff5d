#include "chunker/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vexdig::chunker {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

TEST(Utf8Test, ValidatesAndRepairsMaximalInvalidSubparts) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  };
  const std::string r(kReplacement);
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", true, "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      {"\xF0\x9F\x98", false, r},          // truncated 4-byte sequence: one subpart
      {"\xC0\x80", false, r + r},          // overlong lead
      {"\xED\xA0\x80", false, r + r + r},  // surrogate
      {"\xE2\x82"
       "x",
       false, r + "x"},
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.repaired) << c.bytes;
  }
}

TEST(WhiteSpaceTest, TrimsAndCountsByUnicodeWhiteSpace) {
  const std::string ideographic = "\xE3\x80\x80", nbsp = "\xC2\xA0", zwsp = "\xE2\x80\x8B";
  EXPECT_EQ(trim_white_space(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(trim_white_space(ideographic + nbsp + "x" + nbsp), "x");
  EXPECT_EQ(trim_white_space(zwsp + "x"), zwsp + "x");  // U+200B is not White_Space
  EXPECT_EQ(trim_white_space("x\xFF "), "x\xFF");
  EXPECT_TRUE(is_blank(" \n\t" + ideographic));
  EXPECT_FALSE(is_blank(" . "));

  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("  one two\tthree\n"), 3u);
  EXPECT_EQ(count_words("a" + ideographic + "b" + nbsp + "c"), 3u);
  EXPECT_EQ(last_word("--- Page 3 ---"), "---");
  EXPECT_EQ(last_word("Page Break 7 \n"), "7");
  EXPECT_EQ(last_word("   "), "");
}

}  // namespace
}  // namespace vexdig::chunker
