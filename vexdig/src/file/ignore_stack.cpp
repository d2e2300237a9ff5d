/*
 * Collects the ignore files that apply to a folder and its parents and decides paths against them
 * together. push() adds a level for a folder, push_ancestors() first does so for the folders above
 * a starting point, and match() searches the levels from the innermost outwards. Levels must
 * therefore be pushed from the outside in. Git's global excludes are located through the
 * environment and git's config files, and are read once, when the first level with a ".git" entry
 * is pushed under git rules.
 */
#include "file/ignore_stack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexdig {
namespace {

namespace fs = std::filesystem;

// The content of `path`; none when it does not exist (silently) or cannot be read (with
// an entry in `errors`).
std::optional<std::string> read_if_present(const fs::path& path, std::vector<std::string>& errors) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is not a folder, so the file is just as absent as
    // with ENOENT.
    if (errno != ENOENT && errno != ENOTDIR) errors.push_back(path.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error text is taken before the descriptor is closed, since close may change errno.
      // Content read so far is dropped, so half a rule list is never used.
      errors.push_back(path.string() + ": " + std::strerror(errno));
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// core.excludesFile of one git config text, when it sets it.
std::optional<std::string> excludes_file_setting(std::string_view config) {
  std::optional<std::string> value;
  bool in_core = false;
  std::size_t start = 0;
  while (start < config.size()) {
    auto end = config.find('\n', start);
    if (end == std::string_view::npos) end = config.size();
    std::string_view line = trim(config.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      // Section names ignore case. A header with a subsection, such as [core "x"], differs from
      // "core" and so ends the section.
      in_core = close != std::string_view::npos && iequals(trim(line.substr(1, close - 1)), "core");
      continue;
    }
    if (!in_core) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || !iequals(trim(line.substr(0, equals)), "excludesfile")) continue;
    std::string_view raw = trim(line.substr(equals + 1));
    std::string parsed;
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      // Quotes are removed and protect "#" and ";": the value "a#b" in quotes followed by # note
      // gives a#b. Outside quotes either character starts a comment.
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == '#' || c == ';')) {
        break;
      } else if (c == '\\' && i + 1 < raw.size()) {
        const char next = raw[++i];
        parsed += next == 't' ? '\t' : next == 'n' ? '\n' : next;
      } else {
        parsed += c;
      }
    }
    // A later setting replaces an earlier one. The second trim removes the blanks left before a
    // comment.
    value = std::string(trim(parsed));
  }
  return value;
}

// The "info/exclude" file of the work tree whose ".git" entry is `dot_git`: inside the
// folder itself, or, for a ".git" file ("gitdir: <folder>"), in that folder's common folder.
std::optional<fs::path> exclude_file_of(const fs::path& dot_git, std::vector<std::string>& errors) {
  struct stat status {};
  if (::stat(dot_git.c_str(), &status) != 0) return std::nullopt;
  if (S_ISDIR(status.st_mode)) return dot_git / "info" / "exclude";
  const auto link = read_if_present(dot_git, errors);
  if (!link) return std::nullopt;
  const std::string_view text = trim(*link);
  if (text.substr(0, 7) != "gitdir:") return std::nullopt;
  fs::path git_dir(std::string(trim(text.substr(7))));
  // A relative "gitdir:" counts from the folder holding the ".git" file, and a relative
  // "commondir" from the git folder. With "gitdir: ../main/.git/worktrees/w" and "commondir"
  // holding "../..", the result leads to "../main/.git/info/exclude".
  if (git_dir.is_relative()) git_dir = dot_git.parent_path() / git_dir;
  if (const auto common = read_if_present(git_dir / "commondir", errors)) {
    fs::path common_dir(std::string(trim(*common)));
    if (common_dir.is_relative()) common_dir = git_dir / common_dir;
    return common_dir / "info" / "exclude";
  }
  return git_dir / "info" / "exclude";
}

// Number of leading characters to cut from a path to make it relative to `folder`: for "/a/b" it
// is 5, so "/a/b/c/d" becomes "c/d". The folder must have no trailing slash, and paths must spell
// it the same way.
std::size_t offset_below(const fs::path& folder) {
  const std::string& text = folder.native();
  return text.size() == 1 ? 1 : text.size() + 1;  // "/" is the only folder ending in "/"
}

}  // namespace

void IgnoreFilesPresent::note(std::string_view name) {
  // ".git" is the shortest name of interest, so this drops most entries before the string
  // comparisons.
  if (name.size() < 4 || name.front() != '.') return;
  if (name == ".gitignore") gitignore = true;
  if (name == ".ignore") ignore = true;
  if (name == ".vexdigignore") vexdigignore = true;
  if (name == ".lumsiftignore") lumsiftignore = true;
  if (name == ".git") git = true;
}

std::optional<fs::path> global_git_excludes_path() {
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::optional<fs::path> config_home;
  if (xdg != nullptr && *xdg != '\0') {
    config_home = fs::path(xdg);
  } else if (home != nullptr && *home != '\0') {
    config_home = fs::path(home) / ".config";
  }
  std::vector<std::string> ignored_errors;
  std::optional<std::string> setting;
  if (config_home) {
    if (const auto text = read_if_present(*config_home / "git" / "config", ignored_errors)) {
      if (auto value = excludes_file_setting(*text)) setting = std::move(value);
    }
  }
  if (home != nullptr && *home != '\0') {
    // Read second so that "~/.gitconfig" overrides the file in the config folder.
    if (const auto text = read_if_present(fs::path(home) / ".gitconfig", ignored_errors)) {
      if (auto value = excludes_file_setting(*text)) setting = std::move(value);
    }
  }
  if (setting && !setting->empty()) {
    // Git allows "~/" in this setting, but opening a file does not expand it: with HOME at
    // "/home/u", "~/ig" becomes "/home/u/ig".
    if (setting->rfind("~/", 0) == 0 && home != nullptr) return fs::path(home) / setting->substr(2);
    return fs::path(*setting);
  }
  if (config_home) return *config_home / "git" / "ignore";
  return std::nullopt;
}

IgnoreStack::IgnoreStack(bool git_rules) : git_rules_(git_rules), global_(std::make_shared<GlobalExcludes>()) {}

std::vector<std::string> IgnoreStack::push_ancestors(const fs::path& folder) {
  std::vector<std::string> errors;
  std::vector<fs::path> ancestors;
  // The folder itself is left out. The root is its own parent, so without the break the loop would
  // not end; a relative path ends at the empty parent.
  for (fs::path p = folder.parent_path(); !p.empty(); p = p.parent_path()) {
    ancestors.push_back(p);
    if (p == p.root_path()) break;
  }
  // The list runs from the inside out, so it is pushed in reverse: for "/a/b/c" the order is "/",
  // "/a", "/a/b".
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    // These folders have not been listed, so the ignore files are assumed to exist and a missing
    // one is passed over on opening. ".git" is really looked up, because it marks a work tree even
    // when no rule is read.
    IgnoreFilesPresent present{true, true, true, true, false};
    struct stat status {};
    present.git = ::lstat((*it / ".git").c_str(), &status) == 0;
    // Has to be worked out before push(), which may itself add the work tree. The errors of the
    // global excludes are kept apart from those push() returns, so they are added here, for the
    // first work tree only.
    const bool first_work_tree = git_rules_ && present.git && !in_work_tree();
    auto level_errors = push(*it, present);
    errors.insert(errors.end(), level_errors.begin(), level_errors.end());
    if (first_work_tree) errors.insert(errors.end(), global_->errors.begin(), global_->errors.end());
  }
  return errors;
}

std::vector<std::string> IgnoreStack::push(const fs::path& folder, const IgnoreFilesPresent& present) {
  std::vector<std::string> errors;
  Level level;
  level.offset = offset_below(folder);
  level.has_git = present.git;
  const auto read_into = [&](bool exists, const char* name, IgnoreRules& rules) {
    if (!exists) return;
    if (const auto text = read_if_present(folder / name, errors)) rules.append(*text);
  };
  read_into(present.vexdigignore, ".vexdigignore", level.custom);
  // Goes into the same list after ".vexdigignore", so its rules win where both match.
  read_into(present.lumsiftignore, ".lumsiftignore", level.custom);
  read_into(present.ignore, ".ignore", level.ignore);
  if (git_rules_) {
    read_into(present.gitignore, ".gitignore", level.gitignore);
    if (level.has_git) {
      if (const auto exclude = exclude_file_of(folder / ".git", errors)) {
        if (const auto text = read_if_present(*exclude, errors)) level.exclude.append(*text);
      }
      // Done before the level is stored, so by the time match() sees a work tree the global rules
      // are complete and it can read them without a lock.
      std::call_once(global_->read, [this] { read_global_excludes(); });
    }
  }
  // Folders without rules add no level, so there can be fewer levels than pushes. A ".git" level
  // is kept even without rules, because match() has to stop there.
  const bool keep = level.has_git || !level.custom.empty() || !level.ignore.empty() || !level.gitignore.empty() ||
                    !level.exclude.empty();
  if (keep) {
    if (level.has_git) ++git_levels_;
    levels_.push_back(std::make_shared<const Level>(std::move(level)));
  }
  return errors;
}

void IgnoreStack::read_global_excludes() {
  if (const auto path = global_git_excludes_path()) {
    if (const auto text = read_if_present(*path, global_->errors)) global_->rules.append(*text);
  }
}

IgnoreMatch IgnoreStack::match(std::string_view path, bool is_dir) const {
  // Paths carry the full prefix of the level's folder. The min keeps substr from throwing when a
  // path is shorter than the offset.
  const auto below = [&](const Level& level) { return path.substr(std::min(level.offset, path.size())); };
  // The custom rules of all levels come before any ".ignore" or git rule, so one in an outer
  // folder beats an ".ignore" rule further in. A Whitelist result ends the search as well.
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    if ((*level)->custom.empty()) continue;
    if (const auto m = (*level)->custom.match(below(**level), is_dir); m != IgnoreMatch::None) return m;
  }
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    if ((*level)->ignore.empty()) continue;
    if (const auto m = (*level)->ignore.match(below(**level), is_dir); m != IgnoreMatch::None) return m;
  }
  // Without a work tree, ".gitignore" files have no effect, even though push() has read them.
  if (!git_rules_ || git_levels_ == 0) return IgnoreMatch::None;
  // The git rules of the innermost work tree: its own and nested ".gitignore" files, then
  // its exclude file, then the global excludes, all relative to the work tree's top.
  auto top = levels_.rbegin();
  for (; top != levels_.rend(); ++top) {
    const Level& level = **top;
    if (!level.gitignore.empty()) {
      if (const auto m = level.gitignore.match(below(level), is_dir); m != IgnoreMatch::None) return m;
    }
    // Checked after the level's own ".gitignore", which still counts. Stopping here keeps the
    // rules of an enclosing work tree away from a nested one.
    if (level.has_git) break;
  }
  if (top == levels_.rend()) return IgnoreMatch::None;
  const Level& work_tree = **top;
  if (const auto m = work_tree.exclude.match(below(work_tree), is_dir); m != IgnoreMatch::None) return m;
  return global_->rules.match(below(work_tree), is_dir);
}

}  // namespace vexdig
