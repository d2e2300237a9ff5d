// The walker's gitignore rules against git's own verdict (`git check-ignore`) on generated
// trees with nested ".gitignore" files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file/file_walker.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"
#include "walk_fixture.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kDirNames = {"a", "b", "lib", "doc", "foo", "x1"};
const std::vector<std::string> kFileNames = {"a.rs", "b.rs", "foo.rs", "main.rs", "test_a.rs", "x1.rs", "lib.rs"};

// Pattern shapes: unanchored names and globs, folder-only, anchored, "**" forms, classes.
const std::vector<std::string> kPatterns = {
    "a.rs",
    "foo*",
    "*_a.rs",
    "b?.rs",
    "[ab].rs",
    "[!a]*.rs",
    "x1",
    "lib",
    "foo/",
    "lib/",
    "doc/",
    "/a",
    "/b.rs",
    "/doc/a.rs",
    "foo/bar",
    "a/*/x1.rs",
    "a/b",
    "**/b",
    "**/lib/*.rs",
    "a/**/b.rs",
    "doc/**",
    "**/x1/*.rs",
    "*/main.rs",
    "b/",
    "/x1/",
    "main.rs",
    "[a-f]*",
    "lib/a.rs",
    "[[:alpha:]]oo.rs",
    "foo/**/",
    "a?",
    "**/doc/",
};
// Patterns that match nearly everything: mostly used negated, so that trees keep content.
const std::vector<std::string> kBroadPatterns = {"*", "*.rs", "**", "/*", "*/", "a/**"};

// Draws one pattern line. The raw mt19937 sequence is fixed by the C++ standard, and plain
// remainders are used instead of library distributions, so a seed gives the same patterns on every
// platform.
std::string random_pattern(std::mt19937& rng) {
  if (rng() % 5 == 0) {
    const std::string& broad = kBroadPatterns[rng() % kBroadPatterns.size()];
    // A broad pattern comes up once in five draws and stays un-negated once in six of those, so
    // about 1 line in 30 ignores nearly everything.
    return rng() % 6 == 0 ? broad : "!" + broad;
  }
  const std::string& pattern = kPatterns[rng() % kPatterns.size()];
  return rng() % 3 == 0 ? "!" + pattern : pattern;
}

struct Tree {
  std::vector<std::string> dirs;   // relative, without the root
  std::vector<std::string> files;  // relative, without ".gitignore" files
  // Counts pattern lines written to all ".gitignore" files, repeats and negations included.
  int pattern_count = 0;
};

// Builds the tree breadth first. The frontier holds folder prefixes that end in a slash, with ""
// for the root, so a prefix and a name join directly into a relative path.
Tree generate(const test_support::TempDir& root, unsigned seed) {
  std::mt19937 rng(seed);
  Tree tree;
  std::vector<std::string> frontier = {""};
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<std::string> next;
    for (const auto& dir : frontier) {
      for (const auto& file : kFileNames) {
        if (rng() % 2 == 0) tree.files.push_back(dir + file);
      }
      for (const auto& sub : kDirNames) {
        // The odds shrink with depth, from 1 in 2 at the root to 1 in 5 in the last round, which
        // keeps the tree small. Folders picked in that last round never enter the loop as parents,
        // so they stay empty.
        if (rng() % (depth + 2) == 0) {
          tree.dirs.push_back(dir + sub);
          next.push_back(dir + sub + "/");
        }
      }
      // The root always gets rules; a nested folder gets them one time in three.
      if (dir.empty() || rng() % 3 == 0) {
        std::string text;
        // Gives 2 to 8 lines.
        const int count = 2 + static_cast<int>(rng() % 7);
        for (int i = 0; i < count; ++i) text += random_pattern(rng) + "\n";
        tree.pattern_count += count;
        root.write(dir + ".gitignore", text);
      }
    }
    frontier = std::move(next);
  }
  // Folders without files would not exist otherwise. The list has parents before their children.
  for (const auto& dir : tree.dirs) root.mkdir(dir);
  for (const auto& file : tree.files) root.write(file, "fn f() {}\n");
  return tree;
}

// The paths git does not ignore, out of `paths`.
std::set<std::string> kept_by_git(const fs::path& root, const fs::path& home, const std::vector<std::string>& paths) {
  std::string input;
  for (const auto& path : paths) input += path + "\n";
  test_support::CommandOptions options;
  options.cwd = root;
  options.input = input;
  // Git also reads ignore rules from the user's and the system's configuration. An empty home, no
  // XDG folder and no system config leave only the rules in the tree.
  options.env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  // With -v and -n git prints a line for each path, matched or not, as source:line:pattern, a tab,
  // then the path. --no-index makes it judge by the rules alone, even for tracked files.
  const auto result = test_support::run_command({"git", "check-ignore", "--no-index", "-v", "-n", "--stdin"}, options);
  // Status 1 only means that no path was ignored; other non-zero values are real errors.
  EXPECT_TRUE(result.status == 0 || result.status == 1) << result.err;
  std::set<std::string> kept;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto tab = line.find('\t');
    const std::string source = line.substr(0, tab);
    const std::string path = line.substr(tab + 1);
    // Takes what follows the second colon: ".gitignore:3:!*.rs" gives "!*.rs", and the "::" of an
    // unmatched path gives an empty string.
    const auto pattern = source.substr(source.find(':', source.find(':') + 1) + 1);
    // A path is kept if no pattern matched or if the deciding one is a negation.
    if (pattern.empty() || pattern.front() == '!') kept.insert(path);
  }
  return kept;
}

TEST(IgnoreVsGitTest, GeneratedTreesAgreeWithGitCheckIgnore) {
  test_support::TempDir home;
  const char* saved_home = std::getenv("HOME");
  // Copied because a later setenv() may invalidate the pointer from getenv(). After that,
  // saved_home only tells whether HOME was set.
  const std::string saved = saved_home ? saved_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  int total_patterns = 0;
  for (unsigned seed = 1; seed <= 16; ++seed) {
    test_support::TempDir root;
    const auto init = test_support::run_command({"git", "init", "-q", root.path().string()});
    ASSERT_EQ(init.status, 0) << init.err;
    const Tree tree = generate(root, seed);
    total_patterns += tree.pattern_count;

    std::vector<std::string> all = tree.dirs;
    all.insert(all.end(), tree.files.begin(), tree.files.end());
    // Folders and files go to git in one call and are split afterwards, since the walk result is
    // compared by path for files but only by count for folders.
    const auto kept = kept_by_git(root.path(), home.path(), all);
    std::set<std::string> kept_files, kept_dirs;
    for (const auto& file : tree.files) {
      if (kept.count(file)) kept_files.insert(file);
    }
    for (const auto& dir : tree.dirs) {
      if (kept.count(dir)) kept_dirs.insert(dir);
    }

    const auto result = FileWalker{.root = root.path()}.walk();
    EXPECT_EQ(testing_walk::relative_paths(result, root.path()), kept_files) << "seed " << seed;
    // The total is one more than the kept folders and files: 3 folders and 10 files give 14. The
    // ".gitignore" files are not part of it, as the tree lists leave them out.
    EXPECT_EQ(result.stats.total_files, 1 + kept_dirs.size() + kept_files.size()) << "seed " << seed;
  }
  // Guards against a generator that yields too little to test. The 16 root files alone guarantee
  // just 32 lines.
  EXPECT_GE(total_patterns, 40);
  if (saved_home) ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace vexdig
