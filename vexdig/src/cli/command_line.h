// The parsed command line. `parse` turns the process arguments into a `Cli` record, or into
// the parser's own last words (help, version, a usage error) with the exit status they end
// the process with. Parsing opens nothing and prints nothing.
//
//   auto parsed = cli::parse({"vexdig", "search", "parse config", "--json"});
//   std::get<cli::Cli>(parsed).command  // a commands::Search with json set
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "search/search_command.h"

namespace vexdig::cli {

namespace commands {
using Search = SearchOptions;
struct Index {
  std::optional<std::string> path;
  bool dry_run = false;
  bool force = false;
};
struct Serve {
  std::uint16_t port = 4444;
  std::optional<std::string> path;
};
struct List {};
struct Stats {
  std::optional<std::string> path;
};
struct Clear {
  std::optional<std::string> path;
  bool yes = false;
};
struct Doctor {};
struct Setup {
  std::optional<std::string> model;
};
struct Mcp {
  std::optional<std::string> path;
};
}  // namespace commands

// One alternative per subcommand, in help order.
using Commands = std::variant<commands::Search, commands::Index, commands::Serve, commands::List, commands::Stats,
                              commands::Clear, commands::Doctor, commands::Setup, commands::Mcp>;

struct Cli {
  bool verbose = false;
  bool quiet = false;
  std::optional<std::string> store;
  // The global --model, wherever it stood; `setup --model` counts too (and a global value
  // reaches `setup` when it has none of its own).
  std::optional<std::string> model;
  Commands command;
};

// What the parser prints instead of running a command, and the status the process ends with:
// help and version on standard output with 0; usage errors, and the help page when no
// argument was given at all, on standard error with 2.
struct ParserExit {
  int status = 0;
  std::string text;
  bool to_stderr = false;
  std::string command;  // the subcommand chosen before parsing stopped, empty when none
};

using ParseResult = std::variant<Cli, ParserExit>;

// `args` are the process arguments, the program name first.
[[nodiscard]] ParseResult parse(const std::vector<std::string>& args);

}  // namespace vexdig::cli
