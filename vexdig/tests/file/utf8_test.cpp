/*
 * Checks strict UTF-8 validation, and the lossy conversion that puts U+FFFD (bytes EF BF BD) in
 * place of malformed input.
 */
#include "file/utf8.h"

#include <gtest/gtest.h>

#include <utility>

namespace vexdig {
namespace {

TEST(Utf8Test, Validity) {
  // The row with an embedded NUL needs an explicit length, or the view would end after "a".
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},
      {"ab\xE2\x82", false},  // cut off at the end
      {std::string_view("a\0b", 3), true},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
}

TEST(Utf8Test, LossyReplacesEachMaximalSubpart) {
  EXPECT_EQ(to_utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  // The literal is split because "b" is a hex digit and would be read as part of the escape.
  EXPECT_EQ(to_utf8_lossy("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");
  // E2 82 starts a three-byte sequence that the next E2 breaks off, so both bytes become one
  // replacement and decoding resumes at that E2.
  EXPECT_EQ(to_utf8_lossy("\xE2\x82\xE2\x82\xAC"), "\xEF\xBF\xBD\xE2\x82\xAC");
  // C0 can never start a sequence, so each byte is replaced separately.
  EXPECT_EQ(to_utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vexdig
