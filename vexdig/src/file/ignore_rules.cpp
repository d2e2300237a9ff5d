/*
 * Turns ignore-file text into an ordered list of rules and decides single paths against it.
 * append() strips the markers of each line ("!", slashes) into flags and compiles the rest as a
 * glob. match() reads the list backwards, so the first hit is the latest rule. It tests only the
 * path given, not the folders above it.
 */
#include "file/ignore_rules.h"

#include <string>

namespace vexdig {
namespace {

// Drops trailing spaces that are not escaped by a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  while (!line.empty() && line.back() == ' ') {
    std::size_t backslashes = 0;
    for (std::size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 == 1) break;
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  rules.append(text);
  return rules;
}

void IgnoreRules::append(std::string_view text) {
  // A byte-order mark at the start of the file is not part of the first pattern.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    if (line.empty()) continue;
    bool negated = false;
    if (line.front() == '!') {
      negated = true;
      line.remove_prefix(1);
    }
    bool directory_only = false;
    if (!line.empty() && line.back() == '/') {
      directory_only = true;
      line.remove_suffix(1);
    }
    // Tested after the trailing slash is gone but before the leading one is: "target/" stays
    // unanchored, while "/build" is anchored and then loses its slash, since paths have none.
    const bool anchored = line.find('/') != std::string_view::npos;
    if (!line.empty() && line.front() == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    rules_.push_back(Rule{GlobPattern(line), negated, directory_only, anchored});
  }
}

IgnoreMatch IgnoreRules::match(std::string_view path, bool is_dir) const {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->directory_only && !is_dir) continue;
    if (rule->glob.matches(rule->anchored ? path : name)) {
      return rule->negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
    }
  }
  return IgnoreMatch::None;
}

}  // namespace vexdig
