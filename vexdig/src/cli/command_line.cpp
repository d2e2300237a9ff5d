/*
 * Turns the process arguments into a filled `Cli`, or into the text and exit status that end the
 * run. Checks that need no parser come first: argument count, UTF-8, and flags given a value. A
 * `Parser` then registers the grammar tables with the CLI library, runs it once, and reads typed
 * values back by argument identifier. Library exceptions and thrown `UsageError`s are both caught
 * in `Parser::parse` and become a `ParserExit`, so neither kind is meant to reach the caller.
 */
#include "cli/command_line.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <limits>
#include <map>

#include "cli/grammar.h"
#include "cli/value_text.h"
#include "file/utf8.h"

namespace vexdig::cli {
namespace {

// A usage error and the command whose usage line goes with it.
struct UsageError {
  std::string message;
  std::string usage;
};

// Every usage error ends up here and gets status 2 on standard error. The message and usage line
// come ready-made from the caller, because it knows which command the error belongs to.
ParserExit usage_exit(const UsageError& error, std::string command) {
  return {2, fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", error.message, error.usage), true,
          std::move(command)};
}

// Flags take no value; "--json=true" is refused here, before the parser library (which would
// accept it) and before the argument pre-scan could miss it.
std::optional<UsageError> flag_given_a_value(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // What follows `--` is positional text, so `vexdig search -- --json=true` searches for
    // "--json=true".
    if (arg == "--") break;
    // The first '=' ends the name, so a value may contain more of them: `--store=a=b` yields the
    // name "store".
    const std::size_t equals = arg.find('=');
    if (!arg.starts_with("--") || equals == std::string_view::npos) continue;
    const std::string_view name = arg.substr(2, equals - 2);
    const auto is_flag = [&](const ArgSpec& spec) { return spec.kind == ArgKind::Flag && spec.long_name == name; };
    // The subcommand is not known yet, so the name is looked up in the global table and in those
    // of all subcommands. A long name must therefore not be a flag in one command and a value
    // option in another: its `--name=value` form would be refused for both.
    bool flag = std::any_of(global_args().begin(), global_args().end(), is_flag);
    for (const CommandSpec& command : command_specs()) {
      flag = flag || std::any_of(command.args.begin(), command.args.end(), is_flag);
    }
    if (flag) {
      return UsageError{
          fmt::format("unexpected value '{}' for '--{}' found; no more were expected", arg.substr(equals + 1), name),
          usage_line(nullptr)};
    }
  }
  return std::nullopt;
}

// One level of the command line (the top or a subcommand) with its options by identifier.
struct Level {
  // Owned by the library's app tree, like the options below; a `Level` just points into it.
  CLI::App* app = nullptr;
  const CommandSpec* spec = nullptr;  // nullptr: the top level
  // The keys are views of the `id` texts in the grammar tables, which live as long as the program.
  std::map<std::string_view, CLI::Option*> options;

  // An identifier this level does not have counts as not given, so callers may ask for one without
  // checking first.
  [[nodiscard]] bool given(std::string_view id) const {
    const auto it = options.find(id);
    return it != options.end() && it->second->count() > 0;
  }
  // The last value wins if the library collected several. Absence yields `nullopt`; default texts
  // are applied later, by `value_text`.
  [[nodiscard]] std::optional<std::string> text(std::string_view id) const {
    if (!given(id)) return std::nullopt;
    return options.at(id)->results().back();
  }
};

// Registers one table row under its library name: `max_results` becomes "-m,--max-results", and
// the positional `query` becomes "QUERY", without dashes. The row's `required` and `default_text`
// are not passed on to the library; extraction deals with both.
void add_arg(Level& level, const ArgSpec& arg) {
  CLI::Option* option = nullptr;
  if (arg.kind == ArgKind::Positional) {
    option = level.app->add_option(value_name(arg));
  } else {
    std::string names = fmt::format("--{}", arg.long_name);
    if (arg.short_name != 0) names = fmt::format("-{},{}", arg.short_name, names);
    option = arg.kind == ArgKind::Flag ? level.app->add_flag(names) : level.app->add_option(names);
  }
  level.options[arg.id] = option;
}

// Good for one parse: the app keeps the counts and results of its run, and the accessors below
// read them from there. The levels point into `app_`, so the object has to stay where it was
// built.
class Parser {
 public:
  Parser() : app_(std::string(program_about()), std::string(kProgramName)) {
    app_.set_help_flag("-h,--help");
    app_.set_version_flag("-V,--version", fmt::format("{} {}", kProgramName, kVersion));
    // Leftover arguments are collected instead of making the library throw, so that `extract` can
    // word the error itself.
    app_.allow_extras();
    // At most one subcommand: a later subcommand name is then an ordinary positional
    // ("vexdig search index" searches for "index").
    app_.require_subcommand(0, 1);
    top_.app = &app_;
    for (const ArgSpec& arg : global_args()) add_arg(top_, arg);

    for (const CommandSpec& command : command_specs()) {
      // This reference is valid for the current round, since the next `emplace_back` may move the
      // levels. The `App` and `Option` pointers inside them survive such a move.
      Level& level = subcommands_.emplace_back();
      level.app = app_.add_subcommand(std::string(command.name), std::string(command.about));
      level.app->allow_extras();
      level.spec = &command;
      for (const ArgSpec& arg : command.args) add_arg(level, arg);
      // Global options are accepted after the subcommand name too; an own option of the same
      // identifier (setup --model) takes the place of the global one.
      for (const ArgSpec& arg : global_args()) {
        if (!level.options.contains(arg.id)) add_arg(level, arg);
      }
    }
    // Kept out of `subcommands_`, so `chosen()` is null for `vexdig help`. Code that must tell it
    // from "no subcommand" asks `help_->parsed()`.
    help_ = app_.add_subcommand("help", "");
    help_->allow_extras();
    help_command_ = help_->add_option("COMMAND");
  }

  ParseResult parse(const std::vector<std::string>& args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);  // the library's order, without argv[0]
    try {
      // Help, version and argument mismatch are all subclasses of the library's `ParseError`, so
      // their handlers must stand before the general one or it would swallow them.
      app_.parse(reversed);
    } catch (const CLI::CallForHelp&) {
      return ParserExit{0, help_->parsed() ? render_help_command_help() : render_help(chosen_spec()), false,
                        chosen_name()};
    } catch (const CLI::CallForVersion&) {
      return ParserExit{0, fmt::format("{} {}\n", kProgramName, kVersion), false, ""};
    } catch (const CLI::ArgumentMismatch& e) {
      return usage_exit({reworded(e.what()), chosen_usage()}, chosen_name());
    } catch (const CLI::ParseError& e) {
      return usage_exit({e.what(), chosen_usage()}, chosen_name());
    }
    // Runs after the library has accepted the line, because it reads the parsed state.
    // `UsageError` is not a library exception, hence the separate handler.
    try {
      return extract();
    } catch (const UsageError& error) {
      return usage_exit(error, chosen_name());
    }
  }

 private:
  // Null for the top level and for `help`. The limit of one subcommand set in the constructor
  // means the first parsed level is the chosen one.
  [[nodiscard]] const Level* chosen() const {
    for (const Level& level : subcommands_) {
      if (level.app->parsed()) return &level;
    }
    return nullptr;
  }
  [[nodiscard]] const CommandSpec* chosen_spec() const { return chosen() ? chosen()->spec : nullptr; }
  [[nodiscard]] std::string chosen_name() const {
    if (help_->parsed()) return "help";
    return chosen() ? std::string(chosen()->spec->name) : std::string();
  }
  [[nodiscard]] std::string chosen_usage() const {
    return help_->parsed() ? help_command_usage_line() : usage_line(chosen_spec());
  }

  // The library words a value option's count problems as "--model: 1 required  missing" and
  // "--model: At Most 1 required but received 2"; say what went wrong instead.
  static std::string reworded(std::string_view message) {
    // For "--model: 1 required  missing" the colon is at 7, so the name is the 5 characters from
    // 2, "model", and the result speaks of '--model <MODEL>'. Text that fits neither known pattern
    // is passed on unchanged.
    const std::size_t colon = message.find(": ");
    if (colon == std::string_view::npos || !message.starts_with("--")) return std::string(message);
    const std::string_view long_name = message.substr(2, colon - 2);
    const ArgSpec* spec = find_value_option(long_name);
    if (spec == nullptr) return std::string(message);
    if (message.ends_with(" missing")) {
      return fmt::format("a value is required for '{}' but none was supplied", display_name(*spec));
    }
    if (message.find(": At Most ") != std::string_view::npos) {
      return fmt::format("the argument '{}' cannot be used multiple times", display_name(*spec));
    }
    return std::string(message);
  }

  static const ArgSpec* find_value_option(std::string_view long_name) {
    const auto matches = [&](const ArgSpec& spec) {
      return spec.kind == ArgKind::Value && spec.long_name == long_name;
    };
    for (const ArgSpec& spec : global_args()) {
      if (matches(spec)) return &spec;
    }
    for (const CommandSpec& command : command_specs()) {
      for (const ArgSpec& spec : command.args) {
        if (matches(spec)) return &spec;
      }
    }
    return nullptr;
  }

  // The order of the checks decides which error is reported: leftovers come first, then the help
  // page, then a missing subcommand. Past those, `sub` is not null and its values can be read.
  ParseResult extract() const {
    std::vector<std::string> extras = app_.remaining(true);
    std::erase(extras, "--");  // the library keeps the end-of-options marker among them
    const Level* sub = chosen();
    if (!extras.empty()) {
      const std::string& first = extras.front();
      // With no subcommand chosen, a leftover word is taken for a mistyped one: `vexdig serch`
      // reports an unrecognized subcommand 'serch', while `vexdig --foo` reports an unexpected
      // argument.
      if (sub == nullptr && !help_->parsed() && !first.starts_with('-')) {
        throw UsageError{fmt::format("unrecognized subcommand '{}'", first), usage_line(nullptr)};
      }
      throw UsageError{fmt::format("unexpected argument '{}' found", first), chosen_usage()};
    }
    if (help_->parsed()) return help_page();
    if (sub == nullptr) {
      std::string names;
      // Each name brings its own ", ", so the "help" in the message below completes the list
      // without further punctuation.
      for (const CommandSpec& command : command_specs()) names += fmt::format("{}, ", command.name);
      throw UsageError{fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}help]",
                                   kProgramName, names),
                       usage_line(nullptr)};
    }
    Cli cli;
    // The innermost occurrence of a global option wins.
    const auto global_text = [&](std::string_view id) { return sub->text(id) ? sub->text(id) : top_.text(id); };
    cli.verbose = top_.given("verbose") || sub->given("verbose");
    cli.quiet = top_.given("quiet") || sub->given("quiet");
    cli.store = global_text("store");
    cli.model = global_text("model");
    // Must follow the assignment of `cli.model`, which is handed over for `setup`.
    cli.command = extract_command(*sub, cli.model);
    return cli;
  }

  // `help help` needs its own case because `find_command` does not know that name. The throw for
  // an unknown name is caught in `parse`.
  [[nodiscard]] ParserExit help_page() const {
    if (help_command_->count() == 0) return {0, render_help(nullptr), false, "help"};
    const std::string& name = help_command_->results().back();
    if (name == "help") return {0, render_help_command_help(), false, "help"};
    if (const CommandSpec* command = find_command(name)) return {0, render_help(command), false, "help"};
    throw UsageError{fmt::format("unrecognized subcommand '{}'", name), help_command_usage_line()};
  }

  // `id` must be one of the subcommand's own arguments, since the search result is dereferenced
  // without a check. Global identifiers are read through `Level::text` instead.
  static const ArgSpec& spec_of(const Level& level, std::string_view id) {
    return *std::find_if(level.spec->args.begin(), level.spec->args.end(),
                         [&](const ArgSpec& arg) { return arg.id == id; });
  }

  // The option's text, or its default text when absent.
  static std::string value_text(const Level& level, std::string_view id) {
    // The argument of `value_or` is evaluated even when the option was given, so the rule of
    // `spec_of` applies either way.
    return level.text(id).value_or(std::string(spec_of(level, id).default_text));
  }

  // Given text and default text take the same path, so a table default has to satisfy the
  // conversion too. A refused `--port 70000` is reported as "invalid value '70000' for '--port
  // <PORT>': " and the reason, with the subcommand's usage line.
  template <typename Convert>
  static auto convert(const Level& level, std::string_view id, Convert&& conversion) {
    const std::string text = value_text(level, id);
    try {
      return conversion(text);
    } catch (const ValueError& reason) {
      throw UsageError{
          fmt::format("invalid value '{}' for '{}': {}", text, display_name(spec_of(level, id)), reason.what()),
          usage_line(level.spec)};
    }
  }

  // The limit passed on is that of the type cast to; change the two together.
  static std::size_t size_value(const Level& level, std::string_view id) {
    return convert(level, id, [](const std::string& text) {
      return static_cast<std::size_t>(parse_unsigned(text, std::numeric_limits<std::size_t>::max(), false));
    });
  }

  // The names compared here must match those in the command table. The last return has no test of
  // its own, so a subcommand added to the table without a branch here would come out as `Mcp`.
  static Commands extract_command(const Level& level, const std::optional<std::string>& model) {
    const std::string_view name = level.spec->name;
    if (name == "search") {
      // The library was not told that the query is required, so its absence is caught here, before
      // the dereference below.
      if (!level.given("query")) {
        throw UsageError{"the following required arguments were not provided:\n  <QUERY>", usage_line(level.spec)};
      }
      commands::Search search;
      search.query = *level.text("query");
      search.max_results = size_value(level, "max_results");
      search.per_file = size_value(level, "per_file");
      search.content = level.given("content");
      search.scores = level.given("scores");
      search.compact = level.given("compact");
      search.sync = level.given("sync");
      search.json = level.given("json");
      search.path = level.text("path");
      search.vector_only = level.given("vector_only");
      search.rrf_k = convert(level, "rrf_k", [](const std::string& text) { return parse_f32(text); });
      search.rerank = level.given("rerank");
      search.rerank_top = size_value(level, "rerank_top");
      search.filter_path = level.text("filter_path");
      return search;
    }
    if (name == "index") return commands::Index{level.text("path"), level.given("dry_run"), level.given("force")};
    if (name == "serve") {
      const auto port = convert(level, "port", [](const std::string& text) {
        return static_cast<std::uint16_t>(parse_unsigned(text, std::numeric_limits<std::uint16_t>::max(), true));
      });
      return commands::Serve{port, level.text("path")};
    }
    if (name == "list") return commands::List{};
    if (name == "stats") return commands::Stats{level.text("path")};
    if (name == "clear") return commands::Clear{level.text("path"), level.given("yes")};
    if (name == "doctor") return commands::Doctor{};
    // setup's own --model shares the global identifier: it is the innermost occurrence of
    // `model`, and a global value given before the subcommand reaches setup.
    if (name == "setup") return commands::Setup{model};
    return commands::Mcp{level.text("path")};
  }

  CLI::App app_;
  Level top_;
  std::vector<Level> subcommands_;
  CLI::App* help_ = nullptr;
  CLI::Option* help_command_ = nullptr;
};

}  // namespace

// The size test also covers an empty vector, which keeps `args.begin() + 1` here and `args.rend()
// - 1` in the parser within range.
ParseResult parse(const std::vector<std::string>& args) {
  if (args.size() <= 1) return ParserExit{2, render_help(nullptr), true, ""};
  if (!std::all_of(args.begin() + 1, args.end(), [](const std::string& arg) { return is_valid_utf8(arg); })) {
    return usage_exit({"invalid UTF-8 was detected in one or more arguments", usage_line(nullptr)}, "");
  }
  if (auto error = flag_given_a_value(args)) return usage_exit(*error, "");
  return Parser().parse(args);
}

}  // namespace vexdig::cli
