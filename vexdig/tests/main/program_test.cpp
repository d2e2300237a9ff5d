// The built program, run as a child process.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "test_support/run_command.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace {

using test_support::CommandOptions;
using test_support::CommandResult;

// The message of the log record that shows that logging is on. The tests look for it in standard
// output.
constexpr const char* kStartRecord = "Starting vexdig v0.1.0";

// Runs vexdig with the colour and log variables cleared unless `env` sets them.
CommandResult vexdig(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {},
                     std::string input = "") {
  CommandOptions options;
  options.env = {{"NO_COLOR", std::nullopt},
                 {"CLICOLOR", std::nullopt},
                 {"CLICOLOR_FORCE", std::nullopt},
                 {"VEXDIG_LOG", std::nullopt}};
  // The caller's entries come after the defaults, so they win. An empty string sets the variable
  // to nothing, which the NO_COLOR tests tell apart from a variable that is not set.
  for (auto& [name, value] : env) options.env[name] = value;
  options.input = std::move(input);
  options.timeout = std::chrono::seconds(30);
  // args is this function's own copy, so the caller's args[0] is still the first argument when a
  // failure message prints it.
  args.insert(args.begin(), VEXDIG_BINARY);
  return test_support::run_command(args, options);
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ProgramTest, ParserOutcomes) {
  // Without a command the help text goes to standard error with status 2, while --help, checked
  // next, prints to standard output with status 0.
  const CommandResult bare = vexdig({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_TRUE(bare.err.starts_with("Fast, local semantic code search")) << bare.err;
  EXPECT_NE(bare.err.find("\nCommands:\n  search"), std::string::npos);

  const CommandResult help = vexdig({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\nUsage: vexdig [OPTIONS] <COMMAND>\n"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  const CommandResult sub_help = vexdig({"help", "index"});
  EXPECT_EQ(sub_help.status, 0);
  EXPECT_NE(sub_help.out.find("Usage: vexdig index [OPTIONS] [PATH]"), std::string::npos);

  const CommandResult version = vexdig({"--version"});
  EXPECT_EQ(version.status, 0);
  // --version also writes the start record first, so only the end is compared. The leading newline
  // makes sure the version has a line of its own.
  EXPECT_TRUE(version.out.ends_with("\nvexdig 0.1.0\n")) << version.out;

  // The cases are a missing query, a port above 65535, a negative number for -m, an unknown
  // command and a flag without a command. Each must give the same frame around its message.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"search"}, {"serve", "--port", "70000"}, {"search", "x", "-m", "-1"}, {"nosuch"}, {"-v"}}) {
    const CommandResult usage = vexdig(args);
    EXPECT_EQ(usage.status, 2) << args[0];
    EXPECT_TRUE(usage.err.starts_with("error: ")) << usage.err;
    EXPECT_TRUE(usage.err.ends_with("\n\nFor more information, try '--help'.\n")) << usage.err;
  }
}

TEST(ProgramTest, UnknownModelPrintsFourLinesAndExitsOne) {
  const std::string expected =
      "Unknown model: 'nosuch'. Available models:\n"
      "  minilm-l6, minilm-l6-q, minilm-l12, minilm-l12-q, paraphrase-minilm\n"
      "  bge-small, bge-small-q, bge-base, nomic-v1, nomic-v1.5, nomic-v1.5-q\n"
      "  jina-code, e5-multilingual, mxbai-large, modernbert-large\n";
  // The name is refused before the command, after it, joined by an equals sign, and as the option
  // of setup. The comparison covers all of standard error, so no "Error: " may stand in front of
  // the list.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--model", "nosuch", "list"}, {"-q", "list", "--model=nosuch"}, {"setup", "--model", "nosuch"}}) {
    const CommandResult result = vexdig(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, expected);
  }
  // Names are lower-cased first, and names outside the help list are fine.
  for (const std::string model : {"BGE-SMALL", "bge-large"}) {
    // What doctor itself finds does not matter here, so its status is not checked.
    const CommandResult known = vexdig({"--model", model, "doctor"});
    EXPECT_EQ(known.err.find("Unknown model"), std::string::npos) << known.err;
  }
}

TEST(ProgramTest, PreScanDecidesTheLogger) {
  struct Case {
    std::vector<std::string> args;
    bool logs;
  };
  // Logging depends on whole arguments and not on their parsed meaning. "-qv" is not "-q", so it
  // still logs, whereas "--json" and "-q" silence the log even after the end-of-options marker.
  // mcp is silent with a wrong option too.
  const Case cases[] = {
      {{"doctor"}, true},
      {{"-q", "doctor"}, false},
      {{"doctor", "--quiet"}, false},
      {{"-qv", "doctor"}, true},
      {{"search", "x", "--json"}, false},
      {{"search", "--", "--json"}, false},
      {{"search", "--", "-q"}, false},
      {{"search", "x"}, true},
      {{"mcp"}, false},
      {{"mcp", "--bogus"}, false},
      {{"--version"}, true},
  };
  for (const auto& c : cases) {
    const CommandResult result = vexdig(c.args);
    // The record is counted and not just searched for, so writing it twice would also fail.
    EXPECT_EQ(count(result.out, kStartRecord), c.logs ? 1u : 0u) << c.args[0] << " " << result.out;
    EXPECT_EQ(result.err.find(kStartRecord), std::string::npos);
  }
}

TEST(ProgramTest, StartRecordLayoutAndFilter) {
  const CommandResult plain = vexdig({"doctor"}, {{"NO_COLOR", "1"}});
  // The pattern fixes the layout: a time ending in Z with a fraction of any length, two spaces,
  // the level, the target and the message. NO_COLOR is set to 1 because colour codes between these
  // parts would break the match.
  const std::regex record(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z  INFO vexdig: Starting vexdig v0\.1\.0\n)");
  EXPECT_TRUE(std::regex_search(plain.out, record)) << plain.out;

  const CommandResult coloured = vexdig({"doctor"}, {{"NO_COLOR", ""}});  // empty: log colours stay
  EXPECT_TRUE(coloured.out.starts_with("\x1b[")) << coloured.out;
  EXPECT_NE(coloured.out.find(kStartRecord), std::string::npos);

  // A filter at warn hides the record, which is at info. The next line has an unknown level, which
  // falls back to the default filter, so the record is back.
  EXPECT_EQ(vexdig({"doctor"}, {{"VEXDIG_LOG", "vexdig=warn"}}).out.find(kStartRecord), std::string::npos);
  EXPECT_NE(vexdig({"doctor"}, {{"VEXDIG_LOG", "vexdig=bogus"}}).out.find(kStartRecord), std::string::npos);
}

TEST(ProgramTest, ColourRuleOfCommandText) {
  // The --store notice is coloured text written to standard error.
  const auto notice = [](std::map<std::string, std::optional<std::string>> env) {
    return vexdig({"-q", "--store", "s", "doctor"}, std::move(env)).err;
  };
  // Command text follows another rule than the log: an empty NO_COLOR turns the colour off here,
  // but leaves it on in StartRecordLayoutAndFilter.
  const std::string text = "⚠️  --store has no effect: the store folder is always .vexdig.db";
  EXPECT_TRUE(notice({}).starts_with(text + "\n"));                  // a pipe: no colour
  EXPECT_TRUE(notice({{"NO_COLOR", ""}}).starts_with(text + "\n"));  // set, even empty: no colour
  // CLICOLOR_FORCE brings the yellow (code 33) even through a pipe, and the next line shows that
  // it also beats NO_COLOR.
  EXPECT_TRUE(notice({{"CLICOLOR_FORCE", "1"}}).starts_with("\x1b[33m" + text + "\x1b[0m\n"));
  EXPECT_TRUE(notice({{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}).starts_with("\x1b[33m"));
}

TEST(ProgramTest, FailingCommandReportsOneErrorBlock) {
  test_support::TempDir root;
  const std::string missing = (root.path() / "nosuch").string();
  // clear gets --yes, so that it has no question to ask before it looks at the folder.
  for (const auto& args : std::vector<std::vector<std::string>>{{"index", missing},
                                                                {"stats", missing},
                                                                {"clear", "--yes", missing},
                                                                {"serve", missing},
                                                                {"mcp", missing},
                                                                {"search", "x", "--path", missing}}) {
    const CommandResult result = vexdig(args);
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
    // Exactly one prefix is allowed, so a cause passed up through several layers may not be
    // reported again on the way.
    EXPECT_EQ(count(result.err, "Error: "), 1u) << result.err;
    EXPECT_EQ(result.out.find("Error"), std::string::npos) << result.out;
  }
}

TEST(ProgramTest, McpKeepsStandardOutputForTheProtocol) {
  test_support::TempDir project;
  // The input ends before any handshake, so the session cannot succeed. Even then nothing may
  // appear on standard output; the status is left to the tests of the mcp command.
  const CommandResult result = vexdig({"mcp", project.path().string()}, {}, "");
  EXPECT_EQ(result.out, "");
}

}  // namespace
