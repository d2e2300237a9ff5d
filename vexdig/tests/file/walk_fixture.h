// Shared by the walker tests: a project tree that shows each skip rule once, with the
// result the walk must give for it.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "file/file_walker.h"
#include "test_support/temp_dir.h"

namespace vexdig::testing_walk {

// Writes the tree below `dir`.
void write_skip_rule_tree(const test_support::TempDir& dir);

// The paths below the root that the walk of that tree returns.
std::set<std::string> skip_rule_tree_files();
// Its statistics (total, indexable, skipped, size).
WalkStats skip_rule_tree_stats();
// The paths below the root whose skipping is logged.
std::vector<std::string> skip_rule_tree_logged_skips();

// The returned paths of `result` relative to `root`, which must prefix them.
std::set<std::string> relative_paths(const WalkResult& result, const std::filesystem::path& root);

}  // namespace vexdig::testing_walk
