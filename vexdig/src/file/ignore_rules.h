// The rules of one ignore file (or of several files read as one list) in gitignore syntax,
// relative to the folder that holds them.
//
//   Blank lines and lines starting with "#" are skipped; trailing spaces are dropped unless
//   escaped with "\"; "!" negates (re-includes); "\!" and "\#" start a literal "!" or "#". A
//   trailing "/" matches folders only. A pattern with a "/" at its start or in its middle
//   is anchored: it matches the whole path below the folder; any other pattern matches the
//   last component of a path at any depth. Of the rules that match, the last one decides.
//
//   IgnoreRules rules = IgnoreRules::parse("target/\n*.log\n!keep.log\n");
//   rules.match("logs/keep.log", /*is_dir=*/false);   // IgnoreMatch::Whitelist
#pragma once

#include <string_view>
#include <vector>

#include "file/glob_pattern.h"

namespace vexdig {

enum class IgnoreMatch { None, Ignore, Whitelist };

class IgnoreRules {
 public:
  [[nodiscard]] static IgnoreRules parse(std::string_view text);

  // Adds the rules of `text` after the present ones, so that they take precedence.
  void append(std::string_view text);

  [[nodiscard]] bool empty() const { return rules_.empty(); }

  // The decision for `path`, relative to the rules' folder ("a/b.rs"; no leading "./", no
  // trailing "/"). `is_dir` tells whether the path names a folder.
  [[nodiscard]] IgnoreMatch match(std::string_view path, bool is_dir) const;

 private:
  struct Rule {
    GlobPattern glob;
    bool negated;
    bool directory_only;
    bool anchored;
  };
  std::vector<Rule> rules_;
};

}  // namespace vexdig
