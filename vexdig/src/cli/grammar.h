// The command line of vexdig as data: the program, its global options and its subcommands
// with every argument, default and help text. The parser is built from these tables and the
// help pages are rendered from them, so the two cannot disagree.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vexdig::cli {

inline constexpr std::string_view kProgramName = "vexdig";
inline constexpr std::string_view kVersion = "0.1.0";

enum class ArgKind { Flag, Value, Positional };

struct ArgSpec {
  std::string_view id;         // identifier: "max_results"; its upper case is the value name
  char short_name;             // 'm', or 0 for none
  std::string_view long_name;  // "max-results"; empty for positionals
  ArgKind kind;
  bool required;                  // positionals only
  std::string_view default_text;  // empty: no default
  std::string_view help;
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::span<const ArgSpec> args;  // in definition order
};

// The top-level description shown by --help.
std::string_view program_about();
// -v, -q, --store, --model: accepted before or after the subcommand name.
std::span<const ArgSpec> global_args();
// The nine subcommands, in help order.
std::span<const CommandSpec> command_specs();
// nullptr when `name` is no subcommand.
const CommandSpec* find_command(std::string_view name);

// "MAX_RESULTS" for "max_results".
std::string value_name(const ArgSpec& arg);
// How an argument is shown in usage and messages: "--max-results <MAX_RESULTS>", "--json",
// "<QUERY>", "[PATH]".
std::string display_name(const ArgSpec& arg);

// "Usage: vexdig [OPTIONS] <COMMAND>" or, for a subcommand, "Usage: vexdig search [OPTIONS] <QUERY>".
std::string usage_line(const CommandSpec* command);
// The usage line of the built-in help subcommand.
std::string help_command_usage_line();
// The whole help page, ending with a line end; `command` nullptr for the top level.
std::string render_help(const CommandSpec* command);
std::string render_help_command_help();

}  // namespace vexdig::cli
