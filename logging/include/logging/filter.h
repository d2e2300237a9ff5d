// Target/level filter for log records, configured by directives such as
// "vexdig=info,bosquet::writer=debug" (the syntax of VEXDIG_LOG).
//
//   auto filter = logging::Filter::parse("vexdig=info").value();
//   filter.enabled("vexdig::file", logging::Level::Debug);  // false
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

// Ordered from most to least severe; a filter level lets a record through when the
// record's level is at most as verbose as it.
enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

class Filter {
 public:
  // Comma-separated directives, each `level`, `target` or `target=level`; levels are
  // off/error/warn/info/debug/trace in any case, a bare target means trace. Returns
  // nothing when any directive is malformed.
  static std::optional<Filter> parse(std::string_view text);

  // The directive with the longest target that is a prefix of `target` decides
  // ("vexdig" covers "vexdig::file"); a record no directive covers is dropped.
  [[nodiscard]] bool enabled(std::string_view target, Level level) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace logging
