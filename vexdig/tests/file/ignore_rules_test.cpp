#include "file/ignore_rules.h"

#include <gtest/gtest.h>

#include <tuple>

namespace vexdig {
namespace {

constexpr auto None = IgnoreMatch::None;
constexpr auto Ignore = IgnoreMatch::Ignore;
constexpr auto Whitelist = IgnoreMatch::Whitelist;

TEST(IgnoreRulesTest, DecidesByTheLastMatchingRule) {
  const std::tuple<const char*, const char*, bool, IgnoreMatch> cases[] = {
      // Unanchored patterns match the last component at any depth.
      {"*.log\n", "a.log", false, Ignore},
      {"*.log\n", "x/y/a.log", false, Ignore},
      {"*.log\n", "a.log.txt", false, None},
      {"build\n", "src/build", true, Ignore},
      {"build\n", "src/build", false, Ignore},
      // A slash at the start or in the middle anchors the pattern to the folder.
      {"/build\n", "build", true, Ignore},
      {"/build\n", "src/build", true, None},
      {"doc/frotz\n", "doc/frotz", false, Ignore},
      {"doc/frotz\n", "a/doc/frotz", false, None},
      // A trailing slash matches folders only, and does not anchor.
      {"logs/\n", "logs", true, Ignore},
      {"logs/\n", "logs", false, None},
      {"logs/\n", "a/logs", true, Ignore},
      {"doc/frotz/\n", "doc/frotz", true, Ignore},
      // Negation re-includes; the last matching rule wins.
      {"*.log\n!keep.log\n", "keep.log", false, Whitelist},
      {"!keep.log\n*.log\n", "keep.log", false, Ignore},
      {"*\n!*/\n", "dir", true, Whitelist},
      {"*\n!*/\n", "file", false, Ignore},
      // Comments, blank lines, escapes and spaces.
      {"# comment\n\n", "# comment", false, None},
      {"\\#hash\n", "#hash", false, Ignore},
      {"\\!bang\n", "!bang", false, Ignore},
      {"spaced   \n", "spaced", false, Ignore},
      {"spaced\\ \n", "spaced ", false, Ignore},
      {"spaced\\ \n", "spaced", false, None},
      {"   \n", " ", false, None},
      {"crlf\r\n", "crlf", false, Ignore},
      {"\xEF\xBB\xBF"
       "bom\n",
       "bom", false, Ignore},
      {"no-newline", "no-newline", false, Ignore},
      {"/\n!\n", "x", false, None},
      // "**" forms.
      {"**/cache\n", "a/b/cache", true, Ignore},
      {"gen/**\n", "gen/x/y.rs", false, Ignore},
      {"gen/**\n", "gen", true, None},
      {"a/**/z\n", "a/z", false, Ignore},
  };
  for (const auto& [text, path, is_dir, expected] : cases) {
    EXPECT_EQ(IgnoreRules::parse(text).match(path, is_dir), expected)
        << testing::PrintToString(text) << " vs " << path << (is_dir ? "/" : "");
  }
}

TEST(IgnoreRulesTest, AppendedRulesTakePrecedence) {
  auto rules = IgnoreRules::parse("*.tmp\n");
  EXPECT_FALSE(rules.empty());
  rules.append("!keep.tmp\n");
  EXPECT_EQ(rules.match("keep.tmp", false), Whitelist);
  EXPECT_EQ(rules.match("drop.tmp", false), Ignore);
  EXPECT_TRUE(IgnoreRules::parse("# only a comment\n").empty());
}

}  // namespace
}  // namespace vexdig
