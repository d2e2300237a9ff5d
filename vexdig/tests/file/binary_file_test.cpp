#include "file/binary_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "test_support/temp_dir.h"

namespace vexdig {
namespace {

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

TEST(BinaryFileTest, ContentRules) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"fn main() {}\n\tx\r\n", false},
      {std::string("ab\0cd", 5), true},
      // 31 control bytes in 100: r = 0.31 > 0.3 but valid UTF-8 and not above 0.8.
      {repeat('\x01', 31) + repeat('a', 69), false},
      // 31 invalid UTF-8 bytes in 100: binary.
      {repeat('\xFF', 31) + repeat('a', 69), true},
      // Exactly 30 per cent invalid: not above 0.3.
      {repeat('\xFF', 30) + repeat('a', 70), false},
      // Almost wholly outside ASCII but valid UTF-8: above 0.8, so binary.
      {[] {
         std::string s;
         for (int i = 0; i < 50; ++i) s += "\xD0\x96";  // Cyrillic Zhe, two bytes above 126
         return s + "ab";
       }(),
       true},
      // Valid UTF-8 with 60 per cent non-ASCII bytes: text.
      {repeat('a', 40) +
           [] {
             std::string s;
             for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
             return s;
           }(),
       false},
  };
  for (const auto& [bytes, binary] : cases)
    EXPECT_EQ(is_binary_content(bytes), binary) << testing::PrintToString(bytes);
}

TEST(BinaryFileTest, ReadsOnlyTheFirstBlock) {
  test_support::TempDir dir;
  EXPECT_FALSE(is_binary_file(dir.write("empty.rs", "")));
  EXPECT_TRUE(is_binary_file(dir.write("zero.rs", repeat('a', 8191) + std::string(1, '\0'))));
  EXPECT_FALSE(is_binary_file(dir.write("late_zero.rs", repeat('a', 8192) + std::string(1, '\0'))));
  // Two thirds non-ASCII: text while the 8192 bytes read are whole UTF-8, binary when the
  // read ends in the middle of a character.
  std::string mixed;
  for (int i = 0; i < 2730; ++i) mixed += "a\xC3\xA9";
  EXPECT_FALSE(is_binary_file(dir.write("whole.rs", mixed + "ab\xE2\x82\xAC")));
  EXPECT_TRUE(is_binary_file(dir.write("cut.rs", mixed + "a\xE2\x82\xAC")));
  EXPECT_FALSE(is_binary_file(dir.path() / "missing.rs"));
  EXPECT_FALSE(is_binary_file(dir.mkdir("folder.rs")));
}

}  // namespace
}  // namespace vexdig
