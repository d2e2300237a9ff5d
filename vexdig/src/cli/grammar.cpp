/*
 * Defines the argument tables, one per subcommand that takes arguments plus one for the global
 * options, and the functions that format them as usage lines, argument names and help pages. The
 * command table holds spans over the argument arrays, and the accessors return views or pointers
 * into this static data, so callers may keep them. A help page is built by collecting rows from
 * the tables and passing them to one renderer that aligns them. The `help` subcommand is in no
 * table and has its own text and functions.
 */
#include "cli/grammar.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace vexdig::cli {
namespace {

using enum ArgKind;

constexpr std::string_view kModelHelp =
    "Embedding model to use (e.g., bge-small, minilm-l6-q, jina-code) Available: minilm-l6, minilm-l6-q, minilm-l12, "
    "minilm-l12-q, paraphrase-minilm, bge-small, bge-small-q, bge-base, nomic-v1, nomic-v1.5, nomic-v1.5-q, "
    "jina-code, e5-multilingual, mxbai-large, modernbert-large";

// Values follow the field order of `ArgSpec`. The first one, the identifier, is also the key by
// which the parser reads the result, so renaming it means changing the lookups there, and it
// changes the value name shown to users.
constexpr std::array kGlobalArgs{
    ArgSpec{"verbose", 'v', "verbose", Flag, false, "", "Enable verbose output"},
    ArgSpec{"quiet", 'q', "quiet", Flag, false, "", "Suppress informational output (only show results/errors)"},
    ArgSpec{"store", 0, "store", Value, false, "", "Override default store name"},
    ArgSpec{"model", 0, "model", Value, false, "", kModelHelp},
};

// Defaults are kept as text and go through the same conversion as typed values. For `rrf_k` and
// `rerank_top` the number also stands in the help text, so both places change together.
constexpr std::array kSearchArgs{
    ArgSpec{"query", 0, "", Positional, true, "", "Search query (e.g., \"where do we handle authentication?\")"},
    ArgSpec{"max_results", 'm', "max-results", Value, false, "25", "Maximum total results to return"},
    ArgSpec{"per_file", 0, "per-file", Value, false, "1", "Maximum matches to show per file"},
    ArgSpec{"content", 'c', "content", Flag, false, "", "Show full chunk content instead of snippets"},
    ArgSpec{"scores", 0, "scores", Flag, false, "", "Show relevance scores"},
    ArgSpec{"compact", 0, "compact", Flag, false, "", "Show file paths only (like grep -l)"},
    ArgSpec{"sync", 's', "sync", Flag, false, "", "Force re-index changed files before searching"},
    ArgSpec{"json", 0, "json", Flag, false, "", "Output JSON for agents"},
    ArgSpec{"path", 0, "path", Value, false, "", "Path to search in (defaults to current directory)"},
    ArgSpec{"vector_only", 0, "vector-only", Flag, false, "", "Use vector-only search (disable hybrid FTS)"},
    ArgSpec{"rrf_k", 0, "rrf-k", Value, false, "20", "RRF k parameter for score fusion (default 20)"},
    ArgSpec{"rerank", 0, "rerank", Flag, false, "", "Enable neural reranking for better accuracy (uses Jina Reranker)"},
    ArgSpec{"rerank_top", 0, "rerank-top", Value, false, "50", "Number of top results to rerank (default 50)"},
    ArgSpec{"filter_path", 0, "filter-path", Value, false, "",
            "Filter results to files under this path (e.g., \"src/\")"},
};

constexpr std::array kIndexArgs{
    ArgSpec{"path", 0, "", Positional, false, "", "Path to index (defaults to current directory)"},
    ArgSpec{"dry_run", 0, "dry-run", Flag, false, "", "Show what would be indexed without actually indexing"},
    ArgSpec{"force", 'f', "force", Flag, false, "", "Force full re-index"},
};

// This default is what reaches `commands::Serve`: the parser fills in the port whether or not the
// option was given.
constexpr std::array kServeArgs{
    ArgSpec{"port", 'p', "port", Value, false, "4444", "Port to listen on"},
    ArgSpec{"path", 0, "", Positional, false, "", "Path to serve (defaults to current directory)"},
};

constexpr std::array kStatsArgs{
    ArgSpec{"path", 0, "", Positional, false, "", "Path to show stats for (defaults to current directory)"},
};

constexpr std::array kClearArgs{
    ArgSpec{"path", 0, "", Positional, false, "", "Path to clear (defaults to current directory)"},
    ArgSpec{"yes", 'y', "yes", Flag, false, "", "Skip confirmation prompt"},
};

// Sharing the identifier `model` with the global option is what makes the parser and `render_help`
// leave the global one out for `setup`. There is no default text, so without any `--model` the
// command receives an empty optional.
constexpr std::array kSetupArgs{
    ArgSpec{"model", 0, "model", Value, false, "", "Model to download (defaults to minilm-l6-q)"},
};

constexpr std::array kMcpArgs{
    ArgSpec{"path", 0, "", Positional, false, "", "Path to project (defaults to current directory)"},
};

// The order here is the order of the help page and of the subcommand list in the parser's error
// message. `{}` gives a command an empty span, so its page has no "Arguments" section.
const std::array kCommands{
    CommandSpec{"search", "Search the codebase using natural language", kSearchArgs},
    CommandSpec{"index", "Index the repository", kIndexArgs},
    CommandSpec{"serve", "Run a background server with live file watching", kServeArgs},
    CommandSpec{"list", "List all indexed repositories", {}},
    CommandSpec{"stats", "Show statistics about the vector database", kStatsArgs},
    CommandSpec{"clear", "Clear the vector database", kClearArgs},
    CommandSpec{"doctor", "Check installation health", {}},
    CommandSpec{"setup", "Download embedding models", kSetupArgs},
    CommandSpec{"mcp", "Start MCP server for Claude Code integration", kMcpArgs},
};

constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand";

struct Row {
  std::string left;
  std::string help;
};

// Four blanks stand in for a missing short name because "-m, " is four characters wide, which puts
// the long names in one column.
std::string option_left(const ArgSpec& arg) {
  std::string left = arg.short_name != 0 ? fmt::format("-{}, ", arg.short_name) : std::string("    ");
  left += "--";
  left += arg.long_name;
  if (arg.kind == Value) left += fmt::format(" <{}>", value_name(arg));
  return left;
}

// The default is appended from the table: "Maximum total results to return [default: 25]".
Row option_row(const ArgSpec& arg) {
  std::string help(arg.help);
  if (!arg.default_text.empty()) help += fmt::format(" [default: {}]", arg.default_text);
  return {option_left(arg), std::move(help)};
}

// Sections of "  left  help" rows, the help column aligned within each section.
std::string render_sections(const std::vector<std::pair<std::string_view, std::vector<Row>>>& sections) {
  std::string out;
  for (const auto& [title, rows] : sections) {
    // An empty section loses its title too, so `render_help` can pass all three lists whatever the
    // command has.
    if (rows.empty()) continue;
    std::size_t width = 0;
    for (const Row& row : rows) width = std::max(width, row.left.size());
    out += fmt::format("\n{}:\n", title);
    // The inner braces take the width from the next argument. Among the commands the longest name
    // has 6 characters, so "mcp" gets 3 blanks of padding before the 2 that separate the columns.
    for (const Row& row : rows) out += fmt::format("  {:<{}}  {}\n", row.left, width, row.help);
  }
  return out;
}

}  // namespace

std::string_view program_about() {
  return "Fast, local semantic code search: hybrid vector and full-text retrieval over your project";
}

std::span<const ArgSpec> global_args() {
  return kGlobalArgs;
}
std::span<const CommandSpec> command_specs() {
  return kCommands;
}

// "help" is not in the table and yields nullptr, so a caller that accepts it has to test for it
// first.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Underscores stay as they are. The parser registers positionals under this name as well. The cast
// to `unsigned char` is needed because `toupper` is undefined for negative values other than EOF.
std::string value_name(const ArgSpec& arg) {
  std::string name(arg.id);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The short form is left out even where there is one, so a message about `-m` speaks of
// '--max-results <MAX_RESULTS>'.
std::string display_name(const ArgSpec& arg) {
  if (arg.kind == Positional) return arg.required ? "<" + value_name(arg) + ">" : "[" + value_name(arg) + "]";
  if (arg.kind == Flag) return fmt::format("--{}", arg.long_name);
  return fmt::format("--{} <{}>", arg.long_name, value_name(arg));
}

// Positionals appear in table order, while options are summed up as [OPTIONS] wherever the table
// lists them: `serve` gives "Usage: vexdig serve [OPTIONS] [PATH]" although its port comes first.
std::string usage_line(const CommandSpec* command) {
  if (command == nullptr) return fmt::format("Usage: {} [OPTIONS] <COMMAND>", kProgramName);
  std::string line = fmt::format("Usage: {} {} [OPTIONS]", kProgramName, command->name);
  for (const ArgSpec& arg : command->args) {
    if (arg.kind == Positional) line += " " + display_name(arg);
  }
  return line;
}

std::string help_command_usage_line() {
  return fmt::format("Usage: {} help [COMMAND]", kProgramName);
}

// The top level fills the command rows and a subcommand fills the argument rows, so at least one
// of the three sections drops out. Options are listed as the command's own, then the global ones,
// then the built-in ones.
std::string render_help(const CommandSpec* command) {
  std::vector<Row> positionals;
  std::vector<Row> options;
  std::vector<Row> subcommands;
  if (command == nullptr) {
    for (const CommandSpec& sub : kCommands) subcommands.push_back({std::string(sub.name), std::string(sub.about)});
    // Added by hand, since the loop above covers just the table.
    subcommands.push_back({"help", std::string(kHelpCommandAbout)});
  } else {
    for (const ArgSpec& arg : command->args) {
      if (arg.kind == Positional) {
        positionals.push_back({display_name(arg), std::string(arg.help)});
      } else {
        options.push_back(option_row(arg));
      }
    }
  }
  for (const ArgSpec& global : kGlobalArgs) {
    // A subcommand's own option of the same name (setup --model) hides the global one.
    const bool hidden = command != nullptr && std::any_of(command->args.begin(), command->args.end(),
                                                          [&](const ArgSpec& own) { return own.id == global.id; });
    if (!hidden) options.push_back(option_row(global));
  }
  // These two flags are registered directly with the library rather than through a table, so their
  // names must be kept in step with the `Parser` constructor. The version flag is set on the
  // top-level app alone, hence the condition on the next line.
  options.push_back({"-h, --help", "Print help"});
  if (command == nullptr) options.push_back({"-V, --version", "Print version"});

  const std::string_view about = command == nullptr ? program_about() : command->about;
  // Each section begins with a line break, which makes the blank line after the usage line and
  // between sections.
  return fmt::format("{}\n\n{}\n", about, usage_line(command)) +
         render_sections({{"Commands", subcommands}, {"Arguments", positionals}, {"Options", options}});
}

// Written out by hand because `help` has no `CommandSpec` to render from. It serves both `vexdig
// help --help` and `vexdig help help`.
std::string render_help_command_help() {
  return fmt::format("{}\n\n{}\n", kHelpCommandAbout, help_command_usage_line()) +
         render_sections({{"Arguments", {{"[COMMAND]", "The subcommand whose help to print"}}}});
}

}  // namespace vexdig::cli
