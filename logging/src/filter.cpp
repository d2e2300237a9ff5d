/*
 * Turns directive text into a list ordered by target length and answers queries with the first
 * entry that matches. Parsing does the costly work once: it validates, sorts and removes
 * duplicates, so a query is a plain scan that allocates nothing. One malformed directive rejects
 * the whole text, while blank ones are skipped.
 */
#include "logging/filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace logging {
namespace {

// The casts to unsigned char matter: passing a negative char to the cctype functions is undefined.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Names must be lower case, because only the parsed text is lowered before the comparison.
constexpr std::array<std::pair<std::string_view, Level>, 6> kLevels{{
    {"off", Level::Off},
    {"error", Level::Error},
    {"warn", Level::Warn},
    {"info", Level::Info},
    {"debug", Level::Debug},
    {"trace", Level::Trace},
}};

std::optional<Level> parse_level(std::string_view text) {
  for (const auto& [name, level] : kLevels) {
    // The sizes are compared first because std::equal reads as many characters from `name` as
    // `text` has.
    if (text.size() == name.size() &&
        std::equal(text.begin(), text.end(), name.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      return level;
    }
  }
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    const auto comma = text.find(',');
    // Without a comma, substr takes the whole rest. Blank parts are ignored, so "a=info,,b" gives
    // two directives and an empty text gives a filter that drops every record.
    const std::string_view part = trim(text.substr(0, comma));
    if (!part.empty()) {
      const auto eq = part.find('=');
      Directive directive;
      if (eq == std::string_view::npos) {
        // A level name wins over a target of the same name: "info" sets the level for every
        // target, "vexdig" alone means vexdig at trace.
        if (auto level = parse_level(part)) {
          directive = {"", *level};
        } else if (valid_target(part)) {
          directive = {std::string(part), Level::Trace};
        } else {
          return std::nullopt;
        }
      } else {
        const std::string_view target = trim(part.substr(0, eq));
        const auto level = parse_level(trim(part.substr(eq + 1)));
        // Cutting at the first '=' makes "a=b=info" fail, since "b=info" is no level; "=info"
        // fails on its empty target.
        if (!valid_target(target) || !level) return std::nullopt;
        directive = {std::string(target), *level};
      }
      filter.directives_.push_back(std::move(directive));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Longest target first; among equal targets the later directive wins.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  // The stable sort kept equal targets in written order, so an entry is erased when a later one
  // has the same target: "a=info,a=debug" leaves a=debug.
  for (auto it = filter.directives_.begin(); it != filter.directives_.end();) {
    auto later = std::find_if(std::next(it), filter.directives_.end(),
                              [&](const Directive& d) { return d.target == it->target; });
    it = later != filter.directives_.end() ? filter.directives_.erase(it) : std::next(it);
  }
  return filter;
}

bool Filter::enabled(std::string_view target, Level level) const {
  for (const Directive& d : directives_) {
    // substr clamps to the length of `target`, so a shorter target simply compares unequal. The
    // prefix is plain text, not a module path: "vexdig" also covers "vexdigest". An empty
    // directive target matches everything but sorts last, so it acts as the default.
    if (target.substr(0, d.target.size()) == d.target) return level <= d.level;
  }
  return false;
}

}  // namespace logging
