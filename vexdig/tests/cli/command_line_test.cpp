/*
 * Feeds argument lists to the command-line parser and checks which of two outcomes comes back: a
 * filled-in Cli or a ParserExit carrying a status, a text and an output stream. Nearly all tests
 * go through small helpers that put the program name in front and turn the unwanted outcome into a
 * recorded failure, so a broken case reports the parser's own text. Several help tests compare an
 * exit text with render_help, which proves only that the right page was chosen. The wording of the
 * pages is pinned separately, against literal text, near the end.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/grammar.h"

namespace vexdig::cli {
namespace {

// Takes the list by value because the program name is inserted in front: {"search", "x"} reaches
// parse as {"vexdig", "search", "x"}, and the caller's list stays as it was.
ParseResult parse_line(std::vector<std::string> args) {
  args.insert(args.begin(), "vexdig");
  return parse(args);
}

// Unwraps the successful outcome. An exit is recorded as a non-fatal failure together with its
// text, and a default Cli is returned, so the caller keeps running and may report follow-on
// failures that stem from this first one.
Cli parsed(const std::vector<std::string>& args) {
  auto result = parse_line(args);
  if (auto* exit = std::get_if<ParserExit>(&result)) {
    ADD_FAILURE() << "parser exit " << exit->status << ": " << exit->text;
    return Cli{};
  }
  return std::get<Cli>(result);
}

// The counterpart of parsed. If parsing succeeds after all, the failure is recorded and an empty
// ParserExit is returned, so the caller's comparisons still run.
ParserExit parser_exit(const std::vector<std::string>& args) {
  auto result = parse_line(args);
  if (auto* exit = std::get_if<ParserExit>(&result)) return *exit;
  ADD_FAILURE() << "parsed although a parser exit was expected";
  return {};
}

TEST(CommandLineTest, SearchDefaultsAndEveryOption) {
  // The Cli needs a name of its own because the reference on the next line points into it. Calling
  // std::get on the temporary directly and binding the result to a reference would leave it
  // dangling.
  const Cli defaults = parsed({"search", "where is auth"});
  const auto& s = std::get<commands::Search>(defaults.command);
  EXPECT_EQ(s.query, "where is auth");
  EXPECT_EQ(s.max_results, 25u);
  EXPECT_EQ(s.per_file, 1u);
  EXPECT_FLOAT_EQ(s.rrf_k, 20.0f);
  EXPECT_EQ(s.rerank_top, 50u);
  // The flags are joined with "or", so one wrongly set flag fails the line without saying which
  // one it was.
  EXPECT_FALSE(s.json || s.content || s.scores || s.compact || s.sync || s.vector_only || s.rerank);
  EXPECT_FALSE(s.path || s.filter_path);
  EXPECT_FALSE(defaults.verbose || defaults.quiet || defaults.store || defaults.model);

  // Mixes the accepted spellings: a value as the next argument ("-m" "5"), a value joined with "="
  // ("--per-file=3"), short and long flags, and options placed after the query.
  const Cli all = parsed({"search",        "q",         "-m",  "5",        "--per-file=3", "-c",
                          "--scores",      "--compact", "-s",  "--json",   "--path",       "src",
                          "--vector-only", "--rrf-k",   "2.5", "--rerank", "--rerank-top", "9",
                          "--filter-path", "lib/"});
  const auto& a = std::get<commands::Search>(all.command);
  EXPECT_EQ(a.max_results, 5u);
  EXPECT_EQ(a.per_file, 3u);
  EXPECT_TRUE(a.content && a.scores && a.compact && a.sync && a.json && a.vector_only && a.rerank);
  EXPECT_EQ(a.path, "src");
  EXPECT_FLOAT_EQ(a.rrf_k, 2.5f);
  EXPECT_EQ(a.rerank_top, 9u);
  EXPECT_EQ(a.filter_path, "lib/");
}

TEST(CommandLineTest, GlobalOptionsBeforeOrAfterTheSubcommand) {
  // The rows move the global options around: all before the subcommand, all after it, spread over
  // both sides, and two short flags bundled as "-qv". Each row must give the same Cli.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--model", "bge-small", "-v", "--store", "s", "-q", "search", "x"},
           {"search", "x", "--model", "bge-small", "-v", "--store=s", "--quiet"},
           {"-v", "search", "--model=bge-small", "x", "-q", "--store", "s"},
           {"search", "x", "-qv", "--model", "bge-small", "--store", "s"},
       }) {
    const Cli cli = parsed(args);
    EXPECT_EQ(cli.model, "bge-small") << args[0];
    EXPECT_EQ(cli.store, "s") << args[0];
    EXPECT_TRUE(cli.verbose) << args[0];
    EXPECT_TRUE(cli.quiet) << args[0];
    EXPECT_EQ(std::get<commands::Search>(cli.command).query, "x") << args[0];
  }
  // One --model on each side of the subcommand is accepted. Two of them before it are refused as a
  // repeated option, see UsageErrors.
  EXPECT_EQ(parsed({"--model", "a", "list", "--model", "b"}).model, "b");  // the innermost wins
}

TEST(CommandLineTest, OtherSubcommands) {
  // Holds the command by value, since the Cli it comes from is a temporary that is gone after this
  // statement.
  const auto index = std::get<commands::Index>(parsed({"index", "./a/../b", "-f", "--dry-run"}).command);
  // The path is kept as typed. The parser does not fold "a/.." away.
  EXPECT_EQ(index.path, "./a/../b");
  EXPECT_TRUE(index.force && index.dry_run);
  // A path that was not given stays an empty optional and is not filled in with the current
  // folder, so later code can tell the two apart.
  EXPECT_FALSE(std::get<commands::Index>(parsed({"index"}).command).path);

  const auto serve = std::get<commands::Serve>(parsed({"serve"}).command);
  EXPECT_EQ(serve.port, 4444);
  EXPECT_FALSE(serve.path);
  const auto serve2 = std::get<commands::Serve>(parsed({"serve", "-p", "0", "proj"}).command);
  // 0 and 65535 are the two ends of the accepted port range. 70000 is refused in UsageErrors.
  EXPECT_EQ(serve2.port, 0);
  EXPECT_EQ(serve2.path, "proj");
  EXPECT_EQ(std::get<commands::Serve>(parsed({"serve", "--port", "65535"}).command).port, 65535);

  EXPECT_TRUE(std::holds_alternative<commands::List>(parsed({"list"}).command));
  EXPECT_TRUE(std::holds_alternative<commands::Doctor>(parsed({"doctor"}).command));
  EXPECT_EQ(std::get<commands::Stats>(parsed({"stats", "p"}).command).path, "p");
  const auto clear = std::get<commands::Clear>(parsed({"clear", "-y"}).command);
  EXPECT_TRUE(clear.yes);
  EXPECT_FALSE(clear.path);
  EXPECT_EQ(std::get<commands::Mcp>(parsed({"mcp", "dir"}).command).path, "dir");
}

TEST(CommandLineTest, SubcommandNamesAndMarkedTextsArePositionals) {
  // Once a subcommand has been chosen, a later word that happens to be a subcommand name is an
  // ordinary value.
  EXPECT_EQ(std::get<commands::Search>(parsed({"search", "index"}).command).query, "index");
  EXPECT_EQ(std::get<commands::Index>(parsed({"index", "search"}).command).path, "search");
  // After "--" a text that looks like an option is taken as the query. The checks below also make
  // sure that it does not set the flag of the same spelling as a side effect.
  const Cli marked = parsed({"search", "--", "-q"});
  EXPECT_EQ(std::get<commands::Search>(marked.command).query, "-q");
  EXPECT_FALSE(marked.quiet);
  EXPECT_EQ(std::get<commands::Search>(parsed({"search", "--", "--json"}).command).query, "--json");
  EXPECT_FALSE(std::get<commands::Search>(parsed({"search", "--", "--json"}).command).json);
}

TEST(CommandLineTest, SetupModelSharesTheGlobalIdentifier) {
  // A --model after setup fills both the global field and the command's own field, so code reading
  // either one sees the same identifier.
  const Cli own = parsed({"setup", "--model", "bge-base"});
  EXPECT_EQ(own.model, "bge-base");
  EXPECT_EQ(std::get<commands::Setup>(own.command).model, "bge-base");
  // Given before the subcommand, the value still has to reach the command's own field.
  const Cli global = parsed({"--model", "jina-code", "setup"});
  EXPECT_EQ(std::get<commands::Setup>(global.command).model, "jina-code");
  EXPECT_FALSE(std::get<commands::Setup>(parsed({"setup"}).command).model);
}

TEST(CommandLineTest, HelpAndVersion) {
  // "-v" alone is a usage error because the subcommand is missing. With "-h" behind it, help wins
  // and the status is 0.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"-v", "-h"}}) {
    const ParserExit exit = parser_exit(args);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.to_stderr);
    EXPECT_EQ(exit.text, render_help(nullptr)) << args[0];
  }
  // "search --help" has no query, yet the help page comes back instead of the missing-argument
  // error. All three spellings must lead to the page of the same command.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"search", "--help"}, {"help", "search"}, {"search", "x", "-h"}}) {
    const ParserExit exit = parser_exit(args);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.text, render_help(find_command("search"))) << args[0] << args[1];
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"-V"}}) {
    const ParserExit exit = parser_exit(args);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.text, "vexdig 0.1.0\n");
  }
  // The help command has a page of its own from a separate function, not from render_help with a
  // looked-up command.
  EXPECT_EQ(parser_exit({"help", "help"}).text, render_help_command_help());
}

TEST(CommandLineTest, NoArgumentsPrintsHelpOnStandardError) {
  // An empty command line gives the same page as --help, but with status 2 and on standard error.
  // As soon as there is one option, as in {"-v"}, the result is an error message instead.
  const ParseResult result = parse({"vexdig"});
  const auto& exit = std::get<ParserExit>(result);
  EXPECT_EQ(exit.status, 2);
  EXPECT_TRUE(exit.to_stderr);
  EXPECT_EQ(exit.text, render_help(nullptr));
}

TEST(CommandLineTest, UsageErrors) {
  // first_line has to equal the text up to its first newline. usage has to appear later as a whole
  // line, with a blank line on either side and the closing hint behind it.
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
    std::string usage;
  };
  // Some rows depend on how an argument is classified. In {"search", "-q"} the flag is consumed as
  // an option, so the query is still missing. In "-m" "-5" the second word is taken as the value,
  // so the complaint is about the digit and not about an unknown option. The rows for
  // "--json=true" and for the byte 0xff, which cannot occur in UTF-8, expect the top-level usage
  // line although search was given.
  const Case cases[] = {
      {{"-v"}, "error: 'vexdig' requires a subcommand but one was not provided", "Usage: vexdig [OPTIONS] <COMMAND>"},
      {{"nosuch"}, "error: unrecognized subcommand 'nosuch'", "Usage: vexdig [OPTIONS] <COMMAND>"},
      {{"search"},
       "error: the following required arguments were not provided:",
       "Usage: vexdig search [OPTIONS] <QUERY>"},
      {{"search", "-q"},
       "error: the following required arguments were not provided:",
       "Usage: vexdig search [OPTIONS] <QUERY>"},
      {{"search", "x", "y"}, "error: unexpected argument 'y' found", "Usage: vexdig search [OPTIONS] <QUERY>"},
      {{"search", "x", "--nosuch"},
       "error: unexpected argument '--nosuch' found",
       "Usage: vexdig search [OPTIONS] <QUERY>"},
      {{"search", "x", "-m", "-5"},
       "error: invalid value '-5' for '--max-results <MAX_RESULTS>': invalid digit found in string",
       "Usage: vexdig search [OPTIONS] <QUERY>"},
      {{"search", "x", "--rrf-k", "abc"},
       "error: invalid value 'abc' for '--rrf-k <RRF_K>': invalid float literal",
       "Usage: vexdig search [OPTIONS] <QUERY>"},
      {{"serve", "--port", "70000"},
       "error: invalid value '70000' for '--port <PORT>': 70000 is not in 0..=65535",
       "Usage: vexdig serve [OPTIONS] [PATH]"},
      {{"search", "x", "--json=true"},
       "error: unexpected value 'true' for '--json' found; no more were expected",
       "Usage: vexdig [OPTIONS] <COMMAND>"},
      {{"list", "extra"}, "error: unexpected argument 'extra' found", "Usage: vexdig list [OPTIONS]"},
      {{"search", "-V"}, "error: unexpected argument '-V' found", "Usage: vexdig search [OPTIONS] <QUERY>"},
      {{"help", "nosuch"}, "error: unrecognized subcommand 'nosuch'", "Usage: vexdig help [COMMAND]"},
      {{"search", "x", "\xff"},
       "error: invalid UTF-8 was detected in one or more arguments",
       "Usage: vexdig [OPTIONS] <COMMAND>"},
  };
  for (const auto& c : cases) {
    const ParserExit exit = parser_exit(c.args);
    EXPECT_EQ(exit.status, 2) << c.first_line;
    EXPECT_TRUE(exit.to_stderr) << c.first_line;
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), c.first_line);
    // The blank lines are part of the searched text, so a usage line that merely begins with the
    // expected words does not match.
    EXPECT_NE(exit.text.find("\n\n" + c.usage + "\n\nFor more information, try '--help'.\n"), std::string::npos)
        << exit.text;
  }
  // These cases check the status and the first line and leave open what follows, so they say
  // nothing about a usage block.
  for (const auto& [args, first_line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"search", "x", "--model"}, "error: a value is required for '--model <MODEL>' but none was supplied"},
           {{"search", "x", "-m"},
            "error: a value is required for '--max-results <MAX_RESULTS>' but none was supplied"},
           {{"--model", "a", "--model", "b", "list"},
            "error: the argument '--model <MODEL>' cannot be used multiple times"},
       }) {
    const ParserExit exit = parser_exit(args);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), first_line);
  }
}

TEST(CommandLineTest, ChosenCommandIsKnownEvenWhenParsingStops) {
  // The command name is filled in once the subcommand is recognised, and it survives a later
  // unknown option or a help request. If parsing stops before that point, as with a leading
  // "--bogus", it stays empty.
  EXPECT_EQ(parser_exit({"mcp", "--bogus"}).command, "mcp");
  EXPECT_EQ(parser_exit({"mcp", "--help"}).command, "mcp");
  EXPECT_EQ(parser_exit({"--bogus"}).command, "");
}

TEST(CommandLineTest, HelpPages) {
  // Compares the whole page, so order, spacing and column width are all fixed. The description of
  // --model is one long output line: its neighbouring string literals have no newline between
  // them.
  EXPECT_EQ(render_help(nullptr),
            "Fast, local semantic code search: hybrid vector and full-text retrieval over your project\n"
            "\n"
            "Usage: vexdig [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  search  Search the codebase using natural language\n"
            "  index   Index the repository\n"
            "  serve   Run a background server with live file watching\n"
            "  list    List all indexed repositories\n"
            "  stats   Show statistics about the vector database\n"
            "  clear   Clear the vector database\n"
            "  doctor  Check installation health\n"
            "  setup   Download embedding models\n"
            "  mcp     Start MCP server for Claude Code integration\n"
            "  help    Print this message or the help of the given subcommand\n"
            "\n"
            "Options:\n"
            "  -v, --verbose        Enable verbose output\n"
            "  -q, --quiet          Suppress informational output (only show results/errors)\n"
            "      --store <STORE>  Override default store name\n"
            "      --model <MODEL>  Embedding model to use (e.g., bge-small, minilm-l6-q, jina-code) Available: "
            "minilm-l6, minilm-l6-q, minilm-l12, minilm-l12-q, paraphrase-minilm, bge-small, bge-small-q, bge-base, "
            "nomic-v1, nomic-v1.5, nomic-v1.5-q, jina-code, e5-multilingual, mxbai-large, modernbert-large\n"
            "  -h, --help           Print help\n"
            "  -V, --version        Print version\n");
  // For the command pages only the start and selected lines are fixed, so other options can change
  // without touching this test, as long as the column width stays the same.
  const std::string search = render_help(find_command("search"));
  EXPECT_TRUE(
      search.starts_with("Search the codebase using natural language\n\nUsage: vexdig search [OPTIONS] <QUERY>\n"
                         "\nArguments:\n  <QUERY>  "))
      << search;
  // Each entry ends in a newline, so extra text after the description would be noticed. The global
  // --quiet line is padded to the width of this page, not to that of the top-level page.
  for (const std::string line : {
           "  <QUERY>  Search query (e.g., \"where do we handle authentication?\")\n",
           "  -m, --max-results <MAX_RESULTS>  Maximum total results to return [default: 25]\n",
           "      --rrf-k <RRF_K>              RRF k parameter for score fusion (default 20) [default: 20]\n",
           "      --filter-path <FILTER_PATH>  Filter results to files under this path (e.g., \"src/\")\n",
           "  -q, --quiet                      Suppress informational output (only show results/errors)\n",
           "  -h, --help                       Print help\n",
       }) {
    EXPECT_NE(search.find(line), std::string::npos) << line << search;
  }
  // The version option belongs to the top level. This agrees with "search -V" being an unexpected
  // argument in UsageErrors.
  EXPECT_EQ(search.find("--version"), std::string::npos);
  const std::string setup = render_help(find_command("setup"));
  // The command's own description of --model replaces the global one, so the option must not be
  // listed a second time with the general text.
  EXPECT_NE(setup.find("--model <MODEL>  Model to download (defaults to minilm-l6-q)\n"), std::string::npos);
  EXPECT_EQ(setup.find("Embedding model to use"), std::string::npos);
  const std::string serve = render_help(find_command("serve"));
  // The option and its description are looked up separately, which leaves the exact gap between
  // the two columns open.
  EXPECT_NE(serve.find("\n  -p, --port <PORT>    "), std::string::npos) << serve;
  EXPECT_NE(serve.find("  Port to listen on [default: 4444]\n"), std::string::npos) << serve;
}

}  // namespace
}  // namespace vexdig::cli
