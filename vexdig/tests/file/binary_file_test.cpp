#include "file/binary_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "file/utf8.h"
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

// The rule byte by byte, as the reference for the word-wise test.
bool binary_by_bytes(std::string_view bytes) {
  if (bytes.empty()) return false;
  std::size_t unusual = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) return true;
    if ((b < 32 && b != '\t' && b != '\n' && b != '\r') || b > 126) ++unusual;
  }
  const double ratio = static_cast<double>(unusual) / static_cast<double>(bytes.size());
  return ratio > 0.3 && (ratio > 0.8 || !is_valid_utf8(bytes));
}

TEST(BinaryFileTest, EveryByteValueCountsAsTheRuleSaysAtEveryPositionOfAWord) {
  // n bytes of which k are `value`: the ratio k/n sits on both sides of each threshold.
  for (int value = 0; value < 256; ++value) {
    for (const auto& [n, k] : {std::pair{10, 3}, {10, 4}, {10, 8}, {10, 9}, {23, 7}, {23, 19}}) {
      for (int offset = 0; offset < 8; ++offset) {
        std::string bytes(static_cast<std::size_t>(n), 'a');
        for (int j = 0; j < k; ++j) bytes[static_cast<std::size_t>((offset + j * 2) % n)] = static_cast<char>(value);
        ASSERT_EQ(is_binary_content(bytes), binary_by_bytes(bytes)) << "value " << value << ", " << k << " of " << n;
      }
    }
  }
}

TEST(BinaryFileTest, RandomMixturesAgreeWithTheRuleByteByByte) {
  const std::string alphabet("a z~\t\n\r\x01\x1f\x7f\x80\xc3\xa9\xe2\x82\xac\xff\x00", 18);
  std::mt19937 random(8192);
  std::uniform_int_distribution<std::size_t> length(1, 300);
  for (int round = 0; round < 20000; ++round) {
    // A few letters of the alphabet in random proportions, so that ratios near the
    // thresholds and valid and broken UTF-8 all occur.
    std::vector<char> pool;
    for (int j = 0; j < 6; ++j) pool.push_back(alphabet[random() % alphabet.size()]);
    if (round % 2 == 0) pool.erase(std::remove(pool.begin(), pool.end(), '\0'), pool.end());
    if (pool.empty()) pool.push_back('a');
    std::string bytes(length(random), 'a');
    for (char& c : bytes) c = pool[random() % pool.size()];
    ASSERT_EQ(is_binary_content(bytes), binary_by_bytes(bytes)) << testing::PrintToString(bytes);
  }
}

TEST(BinaryFileTest, WholeBlocksCountEveryByte) {
  // 8192 bytes with k invalid bytes at every lane position: 2457 / 8192 is just below
  // 0.3, 2458 / 8192 just above; a 0 byte anywhere, the last position too, decides alone.
  for (const std::size_t k : {2457u, 2458u}) {
    std::string bytes(8192, 'a');
    for (std::size_t j = 0; j < k; ++j) bytes[j * 3 + j / 2731] = '\xFF';
    EXPECT_EQ(is_binary_content(bytes), k == 2458u) << k;
    EXPECT_EQ(is_binary_content(bytes), binary_by_bytes(bytes)) << k;
  }
  // Control bytes, valid UTF-8, in one run: 6553 / 8192 is just below 0.8, 6554 / 8192 above.
  for (const std::size_t k : {6553u, 6554u}) {
    std::string bytes(8192, 'a');
    std::fill_n(bytes.begin(), k, '\x01');
    EXPECT_EQ(is_binary_content(bytes), k == 6554u) << k;
  }
  for (const std::size_t position : {0u, 15u, 4000u, 8175u, 8191u}) {
    std::string bytes(8192, 'a');
    bytes[position] = '\0';
    EXPECT_TRUE(is_binary_content(bytes)) << position;
  }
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
