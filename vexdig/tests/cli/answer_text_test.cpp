/*
 * Checks that white space of one or more bytes is trimmed from both ends of an answer, while inner
 * spaces and other characters stay.
 */
#include "cli/answer_text.h"

#include <gtest/gtest.h>

namespace vexdig::cli {
namespace {

TEST(AnswerTextTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" Y ", "Y"},     {"\ty\r\n", "y"},       {"\u00A0y\u3000", "y"}, {"\u2028 y \u205F\u0085", "y"},
      {"", ""},         {" \t ", ""},           {"y e s", "y e s"},     {"\u00E9", "\u00E9"},
      {"x\u2003", "x"}, {"\u200Bx", "\u200Bx"},  // U+200B is not white space
  };
  // Printing the text tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace vexdig::cli
