#include "walk_fixture.h"

#include <gtest/gtest.h>

namespace vexdig::testing_walk {
namespace {

std::string mixed_block(bool cut) {
  std::string text;
  for (int i = 0; i < 2730; ++i) text += "a\xC3\xA9";
  return text + (cut ? "a\xE2\x82\xAC" : "ab\xE2\x82\xAC");
}

}  // namespace

void write_skip_rule_tree(const test_support::TempDir& dir) {
  dir.write("src/main.rs", "fn main() {}\n");
  dir.write("src/lib.py", "def f():\n    pass\n");
  dir.write("empty.ts", "");
  dir.write("deep/a/node_modules/m.js", "module.exports = 1;\n");  // skipped folder at depth
  dir.write("app.min.js", "var a=1;\n");                           // minified script
  dir.write("image.png", "not really a png\n");                    // skipped extension
  dir.write("Makefile", "all:\n");                                 // Unknown language: no record
  dir.write("target", "a file named like a build folder\n");       // the file name is a component
  dir.write(".env.json", "{}\n");                                  // hidden
  dir.write(".vexdig.db/file_meta.json", "{}\n");                  // hidden folder, never entered
  dir.write("zero.rs", std::string("fn f() {}\0", 10));            // a 0 byte
  dir.write("late_zero.rs", std::string(8192, 'a') + std::string(1, '\0'));
  dir.write("ctrl.rs", std::string(31, '\x01') + std::string(69, 'a'));     // r = 0.31, valid UTF-8
  dir.write("invalid.rs", std::string(31, '\xFF') + std::string(69, 'a'));  // r = 0.31, invalid
  dir.write("whole.md", mixed_block(false));                                // r = 0.67, valid UTF-8
  dir.write("cut.md", mixed_block(true));                                   // the same, cut mid-character
  std::string cyrillic;
  for (int i = 0; i < 50; ++i) cyrillic += "\xD0\x96";
  dir.write("cyrillic.txt", cyrillic);  // valid UTF-8 but above 80 per cent
  std::filesystem::create_symlink("src/main.rs", dir.path() / "link.rs");
}

std::set<std::string> skip_rule_tree_files() {
  return {"src/main.rs", "src/lib.py", "empty.ts", "late_zero.rs", "ctrl.rs", "whole.md"};
}

WalkStats skip_rule_tree_stats() {
  WalkStats stats;
  // The root, src, deep, deep/a, deep/a/node_modules, link.rs and 15 regular files.
  stats.total_files = 21;
  stats.indexable_files = 6;
  stats.skipped_files = 9;
  stats.total_size = 13 + 18 + 0 + 8193 + 100 + (3 * 2730 + 5);
  stats.files_by_language = {
      {Language::Rust, 3}, {Language::Python, 1}, {Language::TypeScript, 1}, {Language::Markdown, 1}};
  return stats;
}

std::vector<std::string> skip_rule_tree_logged_skips() {
  return {"deep/a/node_modules/m.js",
          "app.min.js",
          "image.png",
          "target",
          "zero.rs",
          "invalid.rs",
          "cut.md",
          "cyrillic.txt"};
}

std::set<std::string> relative_paths(const WalkResult& result, const std::filesystem::path& root) {
  std::set<std::string> paths;
  const std::string prefix = root.string() + "/";
  for (const auto& file : result.files) {
    const std::string path = file.path.string();
    EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
    paths.insert(path.substr(prefix.size()));
  }
  return paths;
}

}  // namespace vexdig::testing_walk
