/*
 * Runs a table of glob, path and expected verdict through GlobPattern. A fresh pattern is built
 * for each row and asked about one path, so rows share no state and can be reordered freely. Much
 * of the table settles where a wildcard may cross a slash: a single star may not, while a double
 * star that fills a whole component may.
 */
#include "file/glob_pattern.h"

#include <gtest/gtest.h>

#include <tuple>

namespace vexdig {
namespace {

TEST(GlobPatternTest, MatchesPathsLikeGit) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"foo", "foo", true},
      {"foo", "foo/bar", false},
      {"*.rs", "main.rs", true},
      {"*.rs", "src/main.rs", false},  // "*" stays within one component
      {"*", "anything", true},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxbc", false},
      {"a*b*c", "abxbxc", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a/c", false},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[!abc]x", "dx", true},
      {"[^abc]x", "ax", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[]a]", "]", true},
      {"[a-]", "-", true},
      {"[[:digit:]]*", "7up", true},
      {"[[:upper:]]*", "lower", false},
      {"[[:nope:]]", "n", false},  // unknown class: matches nothing
      {"[abc", "a", false},        // unclosed: matches nothing
      {"[abc", "[abc", false},
      {"a\\*b", "a*b", true},
      {"a\\*b", "axb", false},
      {"\\[x]", "[x]", true},
      {"trailing\\", "trailing", false},
      {"**/foo", "foo", true},
      {"**/foo", "a/b/foo", true},
      {"**/foo", "a/foox", false},
      {"**/foo/bar", "x/foo/bar", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"a/**/b", "b/x/b", false},
      {"a/**", "a/x", true},
      {"a/**", "a/x/y", true},
      {"a/**", "a", false},
      {"**", "x/y/z", true},
      {"a/***/b", "a/x/b", true},  // any run of two or more stars is "**"
      {"a**b", "axxb", true},      // not a whole component: one "*"
      {"a**b", "ax/xb", false},
      {"**x", "abx", true},
      {"**x", "a/bx", false},
      {"a/*/c", "a/b/c", true},
      {"a/*/c", "a/b/x/c", false},
      {"*/c", "b/c", true},
      {"a/**/b/**/c", "a/1/b/2/3/c", true},
      {"a/**/b/**/c", "a/1/c/2/3/b", false},
      {"é*", "\xC3\xA9t\xC3\xA9", true},
  };
  for (const auto& [glob, path, expected] : cases) {
    // Every row fails at this same line, so the message has to name the glob and path.
    EXPECT_EQ(GlobPattern(glob).matches(path), expected) << glob << " vs " << path;
  }
}

}  // namespace
}  // namespace vexdig
