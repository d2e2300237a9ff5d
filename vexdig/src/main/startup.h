// The program frame: the argument pre-scan that decides whether diagnostic logging is
// installed, the logger itself, and the mapping of a command's outcome to the exit status.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace vexdig {

struct PreScan {
  bool quiet = false;  // an argument is exactly "--quiet" or "-q"
  bool json = false;   // an argument is exactly "--json"
};

// Whole arguments, wherever they stand: an option's value or a query after "--" counts, a
// cluster such as "-qv" does not.
[[nodiscard]] PreScan prescan_arguments(std::span<const std::string> args);

// The logger's settings: the filter of VEXDIG_LOG when it is set and parses, else
// "vexdig=info" ("vexdig=debug" with --verbose); colour codes unless NO_COLOR holds a
// non-empty text; records on standard output.
[[nodiscard]] logging::Options logger_options(std::optional<std::string_view> log_filter,
                                              std::optional<std::string_view> no_color, bool verbose);

// Runs the whole program on the process arguments (program name first) and gives the exit
// status: 0 done (help and version too), 1 a failed command (reported once as "Error: ..." on
// standard error) or an unknown --model, 2 a usage error.
[[nodiscard]] int run_program(const std::vector<std::string>& args);

}  // namespace vexdig
