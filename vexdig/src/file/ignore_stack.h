// The ignore rules in force during a walk, as a stack of folder levels: every folder from
// the file-system root down to the folder being listed, each with its own ignore files.
//
// Which rule decides for a path, from the strongest:
//   1. ".vexdigignore" and ".lumsiftignore" (read as one list in that order, so a rule of
//      ".lumsiftignore" overrides one of ".vexdigignore" in the same folder);
//   2. ".ignore";
//   3. ".gitignore", then the repository's "info/exclude", then the user's global excludes
//      file (git's core.excludesFile, by default $XDG_CONFIG_HOME/git/ignore) -- these only
//      when git rules are on and the folder lies inside a git work tree (a folder holding
//      ".git"); ".gitignore" files above the work tree's top are not read.
// Within one kind the deepest folder with a matching rule decides, and within one folder
// the last matching rule. A path's folders are tested before the path itself by the
// walker, which does not enter an ignored folder, so nothing inside it can be re-included.
//
// Paths are given absolute and lexically clean ("/p/src/a.rs"); each level matches the
// part below its own folder.
//
// A copy shares the levels and the global excludes with the stack it was copied from, so a
// walk gives each folder the stack of its parent plus its own level without rereading any
// file; copies may be pushed and matched on different threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/ignore_rules.h"

namespace vexdig {

// Which of the names the stack reads exist in a folder (known from its listing).
struct IgnoreFilesPresent {
  bool gitignore = false;
  bool ignore = false;
  bool vexdigignore = false;
  bool lumsiftignore = false;
  bool git = false;  // ".git", a folder or a file naming the git folder

  // Marks `name` when it is one of the names above.
  void note(std::string_view name);
  [[nodiscard]] bool any() const { return gitignore || ignore || vexdigignore || lumsiftignore || git; }
};

class IgnoreStack {
 public:
  explicit IgnoreStack(bool git_rules);

  // Pushes the levels of every folder above `folder` (absolute), probing each for ignore files.
  // Returns the texts of ignore files that exist but could not be read, those of the global
  // excludes right after those of the first work tree's folder.
  [[nodiscard]] std::vector<std::string> push_ancestors(const std::filesystem::path& folder);
  // Pushes the level of `folder` (absolute), reading the ignore files `present` names, and the
  // global excludes when `folder` is the first work tree's top met by this stack or a copy.
  // Returns the texts of the folder's ignore files that exist but could not be read; those of
  // the global excludes are kept for `global_excludes_errors`.
  [[nodiscard]] std::vector<std::string> push(const std::filesystem::path& folder, const IgnoreFilesPresent& present);

  [[nodiscard]] IgnoreMatch match(std::string_view absolute_path, bool is_dir) const;

  // True when a pushed level is a work tree's top (holds ".git").
  [[nodiscard]] bool in_work_tree() const { return git_levels_ > 0; }
  // The texts of the global excludes file when it exists but could not be read; valid once a
  // push has read it (then it does not change).
  [[nodiscard]] const std::vector<std::string>& global_excludes_errors() const { return global_->errors; }

 private:
  struct Level {
    std::size_t offset = 0;  // where the path below this folder begins in an absolute path
    bool has_git = false;
    IgnoreRules custom;
    IgnoreRules ignore;
    IgnoreRules gitignore;
    IgnoreRules exclude;
  };

  // The user's global excludes, read when the first work tree is met.
  struct GlobalExcludes {
    std::once_flag read;
    IgnoreRules rules;
    std::vector<std::string> errors;
  };

  void read_global_excludes();

  bool git_rules_;
  std::vector<std::shared_ptr<const Level>> levels_;  // only levels with rules or ".git"
  std::size_t git_levels_ = 0;
  std::shared_ptr<GlobalExcludes> global_;  // shared by the copies
};

// The user's global git excludes file: core.excludesFile from $XDG_CONFIG_HOME/git/config
// (or ~/.config/git/config) and ~/.gitconfig, the latter winning; by default
// $XDG_CONFIG_HOME/git/ignore. None when neither HOME nor XDG_CONFIG_HOME is set.
[[nodiscard]] std::optional<std::filesystem::path> global_git_excludes_path();

}  // namespace vexdig
