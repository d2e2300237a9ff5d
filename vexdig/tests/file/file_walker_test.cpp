/*
 * Builds small project trees in temporary folders, walks them, and compares the listed files, the
 * statistics and the log records with what the skip and ignore rules demand. The fixture gives a
 * test its own home and project folders, and most tests write files, walk, then compare paths
 * relative to the root. Log records build up between calls of take_log_messages, so a test that
 * counts them empties the log just before the walk. Where order matters, the expected list comes
 * from a directory_iterator over the same tree, because the listing order belongs to the file
 * system.
 */
#include "file/file_walker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"
#include "walk_fixture.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing_walk::relative_paths;

// The messages of the "vexdig::file" records written since the last call.
std::vector<std::string> take_log_messages() {
  return test_support::take_log_messages("vexdig::file=debug", "vexdig::file");
}

// Runs the test with HOME pointing at an empty folder, so the user's git settings stay out.
class FileWalkerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Discards what an earlier test logged, so the first take in a test sees only that test's
    // records.
    take_log_messages();
    // The value is copied into a string because the setenv call below may invalidate the pointer
    // from getenv. An empty optional means that HOME was not set.
    saved_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  static WalkResult walk(const fs::path& root) { return FileWalker{.root = root}.walk(); }

  test_support::TempDir home_;
  test_support::TempDir project_;
  std::optional<std::string> saved_home_;
};

// Uses EXPECT rather than ASSERT, so one failing run shows each field that differs.
void expect_stats(const WalkStats& actual, const WalkStats& expected) {
  EXPECT_EQ(actual.total_files, expected.total_files);
  EXPECT_EQ(actual.indexable_files, expected.indexable_files);
  EXPECT_EQ(actual.skipped_files, expected.skipped_files);
  EXPECT_EQ(actual.total_size, expected.total_size);
  EXPECT_EQ(actual.files_by_language, expected.files_by_language);
}

TEST_F(FileWalkerTest, EachSkipRuleOnce) {
  testing_walk::write_skip_rule_tree(project_);
  const auto result = walk(project_.path());
  EXPECT_EQ(relative_paths(result, project_.path()), testing_walk::skip_rule_tree_files());
  expect_stats(result.stats, testing_walk::skip_rule_tree_stats());
  // Language and size are worked out again from the path and the file on disk, independently of
  // what the walk recorded.
  for (const auto& file : result.files) {
    EXPECT_EQ(file.language, language_from_path(file.path));
    EXPECT_EQ(file.size, fs::file_size(file.path));
  }

  // Only the part after the project path is kept, since the temporary folder is not part of the
  // expected names.
  std::vector<std::string> skips;
  for (const auto& message : take_log_messages()) {
    const std::string prefix = "DEBUG Skipping file: " + project_.path().string() + "/";
    if (message.rfind(prefix, 0) == 0) skips.push_back(message.substr(prefix.size()));
  }
  auto expected = testing_walk::skip_rule_tree_logged_skips();
  // Both lists are sorted because the walk follows the file system's listing order, which the
  // fixture cannot know.
  std::sort(skips.begin(), skips.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(skips, expected);
}

// `lists` decides each file as the walk does, ignore files of every level included.
TEST_F(FileWalkerTest, ListsEveryFileTheWalkListsAndNoOther) {
  testing_walk::write_skip_rule_tree(project_);
  // Git rules count only inside a work tree, so without this folder the .gitignore below would
  // have no effect and made.gen.py would be listed.
  project_.mkdir(".git");
  project_.write(".gitignore", "*.gen.py\n");
  project_.write("deep/er/.ignore", "local.rs\n");
  project_.write("deep/er/local.rs", "fn local() {}\n");
  project_.write("deep/er/kept.rs", "fn kept() {}\n");
  project_.write("deep/made.gen.py", "x = 1\n");
  const FileWalker walker{.root = project_.path()};
  const std::set<std::string> walked = relative_paths(walker.walk(), project_.path());
  // Guards the loop below: if the walk returned nothing, comparing false with false would pass for
  // the whole tree.
  ASSERT_TRUE(walked.contains("deep/er/kept.rs"));
  std::size_t files = 0;
  // The iteration also visits folders and hidden entries. The walked set holds files only, so
  // `lists` has to answer false for those.
  for (const auto& entry : fs::recursive_directory_iterator(project_.path())) {
    const std::string relative = entry.path().lexically_relative(project_.path()).string();
    EXPECT_EQ(walker.lists(entry.path()), walked.contains(relative)) << relative;
    ++files;
  }
  // The counter includes folders, so it must exceed the walked set; this shows that the loop also
  // met entries that `lists` has to reject.
  EXPECT_GT(files, walked.size());
  // Three paths that no walk returns: the root itself, a name that was never written below it, and
  // a path outside it.
  EXPECT_FALSE(walker.lists(project_.path()));
  EXPECT_FALSE(walker.lists(project_.path() / "gone.rs"));
  EXPECT_FALSE(walker.lists(project_.path().parent_path() / "elsewhere.rs"));
}

TEST_F(FileWalkerTest, LogsTheWalkAndItsSummary) {
  project_.write("sub/a.rs", "fn a() {}\n");
  project_.write("sub/b.rs", "fn b() {}\n");
  const auto result = walk(project_.path());
  // Folders count towards the total: the root, sub and the two files make 4.
  EXPECT_EQ(result.stats.total_files, 4u);
  EXPECT_EQ(result.stats.indexable_files, 2u);
  EXPECT_EQ(result.stats.skipped_files, 0u);
  // ElementsAre fixes the order and allows no further record. The two files hold 10 bytes each,
  // and 20 bytes print as 0.00 MB.
  EXPECT_THAT(take_log_messages(),
              ElementsAre("DEBUG Starting file walk in: " + project_.path().string(), "INFO File discovery complete:",
                          "INFO   Total files found: 4", "INFO   Indexable files: 2", "INFO   Binary/skipped: 0",
                          "INFO   Total size: 0.00 MB", "INFO   Files by language:", "INFO     Rust: 2"));
}

TEST_F(FileWalkerTest, SummaryListsAtMostTenLanguagesByCount) {
  // Eleven extensions with one file each, then three Swift files and one SQL file, give more
  // languages than the ten lines the summary may show.
  const char* names[] = {"a.rs", "b.py", "c.js", "d.ts", "e.go", "f.java", "g.c", "h.cpp", "i.cs", "j.rb", "k.php"};
  for (const char* name : names) project_.write(name, "x\n");
  for (int i = 0; i < 3; ++i) project_.write("more" + std::to_string(i) + ".swift", "x\n");
  // This is 1572864 bytes, or 1.50 MB at 1048576 bytes to the MB. The other 14 files add 28 bytes,
  // which vanish in the rounding.
  project_.write("big.sql", std::string(3 * 1048576 / 2, 'x'));
  walk(project_.path());
  const auto messages = take_log_messages();
  const auto header = std::find(messages.begin(), messages.end(), "INFO   Files by language:");
  // Must stop the test here, because header + 1 below would step past the end if the line were
  // absent.
  ASSERT_NE(header, messages.end());
  EXPECT_THAT(std::vector<std::string>(messages.begin(), header), testing::Contains("INFO   Total size: 1.50 MB"));
  const std::vector<std::string> languages(header + 1, messages.end());
  ASSERT_EQ(languages.size(), 10u);
  EXPECT_EQ(languages[0], "INFO     Swift: 3");
  // Languages with equal counts may come in any order, so only the count at the end of the line is
  // checked.
  for (std::size_t i = 1; i < languages.size(); ++i) EXPECT_THAT(languages[i], testing::EndsWith(": 1"));
}

TEST_F(FileWalkerTest, NothingFoundAndMissingRoot) {
  project_.write("README", "no extension\n");
  const auto empty = walk(project_.path());
  EXPECT_TRUE(empty.files.empty());
  // A file without a known extension counts as skipped, yet it gets no "Skipping file" record, as
  // the check below shows.
  EXPECT_EQ(empty.stats.skipped_files, 1u);
  auto messages = take_log_messages();
  EXPECT_THAT(messages, testing::Not(testing::Contains("INFO   Files by language:")));
  EXPECT_THAT(messages, testing::Not(testing::Contains(testing::HasSubstr("Skipping file"))));

  const auto missing = walk(project_.path() / "nope");
  EXPECT_TRUE(missing.files.empty());
  // A root that cannot be opened is not counted and does not throw; it shows up only as a warning,
  // after the record that starts the walk.
  EXPECT_EQ(missing.stats.total_files, 0u);
  messages = take_log_messages();
  // Has to be an ASSERT, since messages[1] is read next.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1],
            "WARN Error walking file: " + (project_.path() / "nope").string() + ": No such file or directory");
}

TEST_F(FileWalkerTest, PathsKeepTheRootAsGiven) {
  project_.write("src/main.rs", "fn main() {}\n");
  const fs::path saved = fs::current_path();
  // The working folder belongs to the whole process, so it is changed only for the three relative
  // walks.
  fs::current_path(project_.path());
  const auto dot = walk(".");
  const auto dot_slash = walk("./");
  const auto src = walk("src");
  // Restored before the first ASSERT, which could otherwise return and leave later tests in a
  // folder that is about to be removed.
  fs::current_path(saved);
  ASSERT_EQ(dot.files.size(), 1u);
  // Returned paths begin with the root as it was passed: "." and "./" both lead to
  // "./src/main.rs", while "src" gains no leading dot.
  EXPECT_EQ(dot.files[0].path, "./src/main.rs");
  ASSERT_EQ(dot_slash.files.size(), 1u);
  EXPECT_EQ(dot_slash.files[0].path, "./src/main.rs");
  ASSERT_EQ(src.files.size(), 1u);
  EXPECT_EQ(src.files[0].path, "src/main.rs");
  const auto absolute = walk(project_.path());
  ASSERT_EQ(absolute.files.size(), 1u);
  EXPECT_EQ(absolute.files[0].path, project_.path() / "src/main.rs");
}

TEST_F(FileWalkerTest, ProjectBelowAFolderNamedLikeBuildOutput) {
  // The root itself lies below a folder called build. Only names below the root are judged, so
  // src/main.rs is listed while target is still skipped.
  const fs::path root = project_.mkdir("build/app");
  project_.write("build/app/src/main.rs", "fn main() {}\n");
  project_.write("build/app/target/debug/gen.rs", "fn gen() {}\n");
  project_.write("build/app/Build/x.rs", "fn x() {}\n");  // names compare case-sensitively
  const auto result = walk(root);
  EXPECT_EQ(relative_paths(result, root), (std::set<std::string>{"src/main.rs", "Build/x.rs"}));
  EXPECT_EQ(result.stats.skipped_files, 1u);
}

TEST_F(FileWalkerTest, SkipsByName) {
  // Only the path text is judged; none of these files exists. Folder names must match a whole
  // component in exact case, so "dist" is skipped while "src/dist.rs" and "Build/x.rs" are not.
  // Suffixes match in any case and include their leading dot: "app.MIN.JS" is skipped, but
  // "admin.js" and "min.js" stay.
  const std::pair<const char*, bool> cases[] = {
      {"node_modules/x/index.js", true},
      {"a/b/__pycache__/m.py", true},
      {"Build/x.rs", false},
      {"src/Image.PNG", true},
      {"app.MIN.JS", true},
      {"vendor.bundle.js", true},
      {"admin.js", false},
      {"min.js", false},
      {"out", true},
      {"dist", true},
      {"src/dist.rs", false},
      {"x.lock", true},
      {"archive.tar.gz", true},
      {"src/a.rs", false},
      {".git/config", true},
      {"a/./b.rs", false},
  };
  for (const auto& [path, skipped] : cases) EXPECT_EQ(is_skipped_by_name(path), skipped) << path;
}

TEST_F(FileWalkerTest, ProgramIgnoreFilesTakePrecedence) {
  project_.mkdir(".git");
  // The files rank upwards from .gitignore through .ignore and .vexdigignore to .lumsiftignore.
  // Each later file takes back one pattern of the one before it: b.py, then c.go, then d.md.
  project_.write(".gitignore", "*.py\n*.toml\n");
  project_.write(".ignore", "!b.py\n*.go\n");
  project_.write(".vexdigignore", "!c.go\nd.md\n*.txt\nkeep.toml\n");
  project_.write(".lumsiftignore", "!d.md\n");
  // A deeper folder's file outranks its parent's, so sub/e.txt returns while sub/f.txt still falls
  // to "*.txt".
  project_.write("sub/.vexdigignore", "!e.txt\n");
  for (const char* name :
       {"a.py", "b.py", "c.go", "g.go", "d.md", "f.txt", "sub/e.txt", "sub/f.txt", "keep.toml", "other.toml"}) {
    project_.write(name, "x\n");
  }
  // Despite its name keep.toml stays out: its line in .vexdigignore has no "!", so it ignores the
  // file once more.
  EXPECT_EQ(relative_paths(walk(project_.path()), project_.path()),
            (std::set<std::string>{"b.py", "c.go", "d.md", "sub/e.txt"}));
}

TEST_F(FileWalkerTest, GitRulesOnlyInsideAWorkTree) {
  // Each source of git rules covers one file: the global excludes b.yaml, .gitignore a.py and
  // info/exclude c.toml. A missing file in the result therefore tells which source acted, and d.rs
  // matches none of them.
  home_.write(".gitconfig", "[user]\n  name = x\n[core]\n\texcludesFile = ~/global-ignore\n");
  home_.write("global-ignore", "*.yaml\n");
  for (const auto* dir : {"plain", "repo"}) {
    project_.write(std::string(dir) + "/.gitignore", "*.py\n");
    project_.write(std::string(dir) + "/a.py", "x\n");
    project_.write(std::string(dir) + "/b.yaml", "x\n");
    project_.write(std::string(dir) + "/c.toml", "x\n");
    project_.write(std::string(dir) + "/d.rs", "x\n");
  }
  // Writing this file also creates repo/.git, which is what makes repo a work tree; plain has none
  // and keeps its four files.
  project_.write("repo/.git/info/exclude", "*.toml\n");
  EXPECT_EQ(relative_paths(walk(project_.path() / "plain"), project_.path() / "plain"),
            (std::set<std::string>{"a.py", "b.yaml", "c.toml", "d.rs"}));
  EXPECT_EQ(relative_paths(walk(project_.path() / "repo"), project_.path() / "repo"), std::set<std::string>{"d.rs"});
  // Switching git rules off disables the three sources together, even inside a work tree.
  const auto without_git = FileWalker{.root = project_.path() / "repo", .respect_gitignore = false}.walk();
  EXPECT_EQ(without_git.files.size(), 4u);

  // A ".git" file pointing at the git folder of a linked work tree.
  project_.write("linked/.git", "gitdir: ../repo/.git/worktrees/linked\n");
  // The path is relative to the folder holding commondir, so "../.." leads from
  // repo/.git/worktrees/linked to repo/.git. Its info/exclude then removes linked/c.toml.
  project_.write("repo/.git/worktrees/linked/commondir", "../..\n");
  project_.write("linked/c.toml", "x\n");
  project_.write("linked/d.rs", "x\n");
  EXPECT_EQ(relative_paths(walk(project_.path() / "linked"), project_.path() / "linked"),
            std::set<std::string>{"d.rs"});
}

TEST_F(FileWalkerTest, UnreadableGlobalExcludesAreReportedOnceAtTheFirstWorkTree) {
  home_.write(".gitconfig", "[core]\n\texcludesFile = ~/excludes\n");
  // A folder in place of the file can be found but not read, which gives the "Is a directory"
  // error expected below.
  home_.mkdir("excludes");  // reading it fails
  for (const char* tree : {"w1", "w2", "w3"}) {
    project_.mkdir(std::string(tree) + "/.git");
    // The length argument is needed: a plain "\0" literal would make an empty string, which is not
    // binary and would log no skip.
    project_.write(std::string(tree) + "/binary.rs", std::string("\0", 1));
  }
  std::vector<std::string> expected;  // in walk order: the error before the first work tree's records
  for (const auto& entry : fs::directory_iterator(project_.path())) {
    // True only in the first round, so the warning is expected once, ahead of the first tree's
    // skip and not again for the other two.
    if (expected.empty())
      expected.push_back("WARN Error walking file: " + (home_.path() / "excludes").string() + ": Is a directory");
    expected.push_back("DEBUG Skipping file: " + (entry.path() / "binary.rs").string());
  }
  take_log_messages();
  walk(project_.path());
  std::vector<std::string> records;
  for (auto& message : take_log_messages()) {
    // Leaves out the start and summary records, so that only warnings and skips are compared, in
    // the order they were written.
    if (message.rfind("WARN", 0) == 0 || message.rfind("DEBUG Skipping", 0) == 0) records.push_back(std::move(message));
  }
  EXPECT_EQ(records, expected);
}

TEST_F(FileWalkerTest, IgnoreFilesOfParentFolders) {
  // Unlike .gitignore, an .ignore file above the root is still read. A pattern with a slash inside
  // is tied to the folder of its file, so proj/secret.rs goes but proj/sub/secret.rs stays.
  project_.write(".ignore", "*.json\nproj/secret.rs\n");
  project_.write(".gitignore", "*.md\n");  // above the work tree's top: not read
  project_.write("proj/.git/HEAD", "ref: refs/heads/main\n");
  // The leading slash ties the pattern to proj: proj/gen is ignored, proj/sub/gen is not.
  project_.write("proj/.gitignore", "/gen/\n");
  for (const char* name :
       {"proj/a.json", "proj/secret.rs", "proj/sub/secret.rs", "proj/notes.md", "proj/gen/x.rs", "proj/sub/gen/y.rs"}) {
    project_.write(name, "x\n");
  }
  const auto result = walk(project_.path() / "proj");
  EXPECT_EQ(relative_paths(result, project_.path() / "proj"),
            (std::set<std::string>{"sub/secret.rs", "notes.md", "sub/gen/y.rs"}));
  // The root, sub, sub/gen and the three files: ignored entries are not counted.
  EXPECT_EQ(result.stats.total_files, 6u);
}

TEST_F(FileWalkerTest, HiddenEntriesWhenAsked) {
  project_.write(".config/app.json", "{}\n");
  project_.write(".vexdig.db/x.json", "{}\n");
  EXPECT_TRUE(walk(project_.path()).files.empty());
  // Both folders were passed over for their leading dot alone, so this option is enough to bring
  // their files back.
  const auto result = FileWalker{.root = project_.path(), .include_hidden = true}.walk();
  EXPECT_EQ(relative_paths(result, project_.path()), (std::set<std::string>{".config/app.json", ".vexdig.db/x.json"}));
}

TEST_F(FileWalkerTest, ManyFilesKeepTheWalkOrder) {
  for (int i = 0; i < 300; ++i) {
    // Every third file is a single zero byte and so binary: 100 of the 300, leaving 200 text files
    // of 10 bytes.
    project_.write("many/f" + std::to_string(i) + ".rs",
                   i % 3 == 0 ? std::string("\0", 1) : std::string("fn f() {}\n"));
  }
  std::vector<fs::path> listed;  // the file system's own order
  for (const auto& entry : fs::directory_iterator(project_.path() / "many")) {
    // The reference list drops binary files by reading them, so it relies on nothing that the walk
    // reports.
    if (test_support::read_file(entry.path()) != std::string("\0", 1)) listed.push_back(entry.path());
  }
  take_log_messages();
  const auto result = walk(project_.path());
  std::vector<fs::path> returned;
  for (const auto& file : result.files) returned.push_back(file.path);
  // Compared as sequences, not as sets: the files must come back in listing order, with the binary
  // ones simply left out.
  EXPECT_EQ(returned, listed);
  EXPECT_EQ(result.stats.skipped_files, 100u);
  // Only listed files add to the size; the 100 bytes of the binary files are not in it.
  EXPECT_EQ(result.stats.total_size, 200u * 10u);
  std::size_t skips = 0;
  for (const auto& message : take_log_messages()) skips += message.rfind("DEBUG Skipping file: ", 0) == 0;
  EXPECT_EQ(skips, 100u);
}

// The files a depth-first walk returns from `folder`, in the file system's listing order:
// not hidden, not links, named "*.rs" but neither "binary*" nor "ignored*".
void reference_walk(const fs::path& folder, std::vector<fs::path>& out) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Links are ruled out before the folder test, because is_directory follows a link and would
    // lead the recursion into its target.
    if (name.front() == '.' || entry.is_symlink()) continue;
    if (entry.is_directory()) {
      // Recursing on the spot puts a folder's files where the folder stands in its parent's
      // listing, which is the order the walk must match.
      reference_walk(entry.path(), out);
    } else if (name.ends_with(".rs") && !name.starts_with("binary") && !name.starts_with("ignored")) {
      out.push_back(entry.path());
    }
  }
}

TEST_F(FileWalkerTest, DeepAndWideTreesKeepTheWalkOrder) {
  // Wide: many folders listed at once; big: more content tests than one task makes; deep:
  // a chain of folders far below the root; repo: a work tree's rules in a nested folder.
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 6; ++file) {
      // The sixth file of each folder is binary and says so in its name, which lets reference_walk
      // leave it out without reading it.
      const std::string name = (file == 5 ? "binary" : "f") + std::to_string(file) + ".rs";
      project_.write("wide/w" + std::to_string(folder) + "/sub/" + name,
                     file == 5 ? std::string("\0", 1) : "fn f() {}\n");
    }
  }
  for (int file = 0; file < 300; ++file) {
    const bool binary = file % 7 == 0;
    project_.write("big/" + std::string(binary ? "binary" : "f") + std::to_string(file) + ".rs",
                   binary ? std::string("x\0", 2) : "fn f() {}\n");
  }
  std::string deep = "deep";
  // The path grows to 150 nested folders. Every tenth level from 0 on gets a file, so results come
  // from many depths, and bottom.rs lies in the deepest one.
  for (int level = 0; level < 150; ++level) {
    deep += "/d";
    if (level % 10 == 0) project_.write(deep + "/x.rs", "fn x() {}\n");
  }
  project_.write(deep + "/bottom.rs", "fn bottom() {}\n");
  project_.mkdir("repo/.git");
  project_.write("repo/.gitignore", "ignored*\n");
  // Removed by the nested work tree's .gitignore. Ignored entries are not skipped files, so this
  // one adds nothing to the count below.
  project_.write("repo/sub/ignored.rs", "fn i() {}\n");
  project_.write("repo/sub/kept.rs", "fn k() {}\n");

  std::vector<fs::path> expected;
  reference_walk(project_.path(), expected);
  take_log_messages();
  const auto result = walk(project_.path());
  std::vector<fs::path> returned;
  for (const auto& file : result.files) returned.push_back(file.path);
  EXPECT_EQ(returned, expected);
  // One binary file in each of the 40 wide folders, plus the multiples of 7 from 0 to 294 in big,
  // which are 43.
  const std::uint64_t binaries = 40 + 43;
  EXPECT_EQ(result.stats.skipped_files, binaries);
  std::size_t skips = 0;
  for (const auto& message : take_log_messages()) skips += message.rfind("DEBUG Skipping file: ", 0) == 0;
  EXPECT_EQ(skips, binaries);
}

TEST_F(FileWalkerTest, UnreadableFolderIsReportedAndPassedOver) {
  project_.write("a/one.rs", "fn one() {}\n");
  const fs::path locked = project_.mkdir("a/locked");
  project_.write("a/locked/hidden.rs", "fn hidden() {}\n");
  project_.write("b/two.rs", "fn two() {}\n");
  fs::permissions(locked, fs::perms::none);
  // The destructor gives the permissions back on every way out of the test, a skip or a failure
  // included. It runs before the fixture's project_ is destroyed, which has to be able to empty
  // the folder.
  struct Restore {
    fs::path path;
    ~Restore() { fs::permissions(path, fs::perms::owner_all); }
  } restore{locked};
  // A privileged user can read the folder in spite of its permissions, and then no error would
  // arise to test.
  if (::access(locked.c_str(), R_OK) == 0) GTEST_SKIP() << "permissions do not apply to this user";

  take_log_messages();
  const auto result = walk(project_.path());
  EXPECT_EQ(relative_paths(result, project_.path()), (std::set<std::string>{"a/one.rs", "b/two.rs"}));
  // The root, a, a/locked, b and the two files.
  EXPECT_EQ(result.stats.total_files, 6u);
  EXPECT_THAT(take_log_messages(),
              testing::Contains("WARN Error walking file: " + locked.string() + ": Permission denied"));
}

TEST_F(FileWalkerTest, RootThatIsAFile) {
  const auto file = project_.write("one.rs", "fn one() {}\n");
  const auto result = walk(file);
  ASSERT_EQ(result.files.size(), 1u);
  // The root is returned as the file itself, with nothing appended to its path.
  EXPECT_EQ(result.files[0].path, file);
  EXPECT_EQ(result.stats.total_files, 1u);
}

TEST_F(FileWalkerTest, SymlinkedFoldersAreNotFollowed) {
  project_.write("real/a.rs", "fn a() {}\n");
  // The target is relative to the folder that holds the link, so "real" means the folder next to
  // alias.
  fs::create_directory_symlink("real", project_.path() / "alias");
  const auto result = walk(project_.path());
  EXPECT_EQ(relative_paths(result, project_.path()), std::set<std::string>{"real/a.rs"});
  // The root, real, real/a.rs and alias: the link itself is counted, but nothing behind it is.
  EXPECT_EQ(result.stats.total_files, 4u);
}

}  // namespace
}  // namespace vexdig
