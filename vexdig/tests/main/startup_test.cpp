/*
 * Checks two decisions made at startup: whether the raw arguments ask for quiet or JSON output,
 * and how the logger is set up from two optional settings and the verbose flag. Both are called
 * directly with plain values, so neither a child process nor a change to the environment is
 * needed. Optional values let the logger test tell an unset variable from an empty one.
 */
#include "main/startup.h"

#include <gtest/gtest.h>

namespace vexdig {
namespace {

TEST(StartupTest, PreScanMatchesWholeArguments) {
  struct Case {
    std::vector<std::string> args;
    bool quiet;
    bool json;
  };
  // The scan does not know which options take a value, so the "-q" after "--path" counts as quiet.
  // The comparison is exact, and neither "--json=true" nor "--JSON" is a match.
  const Case cases[] = {
      {{"vexdig", "stats"}, false, false},
      {{"vexdig", "-q", "stats"}, true, false},
      {{"vexdig", "stats", "--quiet"}, true, false},
      {{"vexdig", "-qv", "stats"}, false, false},  // a cluster is not "-q"
      {{"vexdig", "search", "x", "--json"}, false, true},
      {{"vexdig", "search", "--", "--json"}, false, true},  // after the end-of-options marker too
      {{"vexdig", "search", "--path", "-q", "x"}, true, false},
      {{"vexdig", "search", "--json=true"}, false, false},
      {{"vexdig", "search", "--JSON"}, false, false},
  };
  for (const auto& c : cases) {
    const PreScan scan = prescan_arguments(c.args);
    EXPECT_EQ(scan.quiet, c.quiet) << c.args[1];
    EXPECT_EQ(scan.json, c.json) << c.args[1];
  }
}

TEST(StartupTest, LoggerOptions) {
  using V = std::optional<std::string_view>;
  // Describes the default filter by its edges: vexdig passes at info but not at debug, and another
  // target does not pass even at info.
  const auto info_only = [](const logging::Options& o) {
    return o.filter.enabled("vexdig", logging::Level::Info) && !o.filter.enabled("vexdig", logging::Level::Debug) &&
           !o.filter.enabled("corvane", logging::Level::Info);
  };
  EXPECT_TRUE(info_only(logger_options(V(), V(), false)));
  EXPECT_TRUE(info_only(logger_options(V("vexdig=bogus"), V(), false)));  // unparsable: the default
  EXPECT_TRUE(logger_options(V(), V(), true).filter.enabled("vexdig::file", logging::Level::Debug));
  const auto custom = logger_options(V("corvane=debug"), V(), true);  // the variable beats --verbose
  EXPECT_TRUE(custom.filter.enabled("corvane", logging::Level::Debug));
  EXPECT_FALSE(custom.filter.enabled("vexdig", logging::Level::Info));

  EXPECT_TRUE(logger_options(V(), V(), false).ansi_colors);
  EXPECT_TRUE(logger_options(V(), V(""), false).ansi_colors);  // empty NO_COLOR keeps log colours
  EXPECT_FALSE(logger_options(V(), V("1"), false).ansi_colors);
  EXPECT_EQ(logger_options(V(), V(), false).output, stdout);
  // The engine is off by default and never writes into the command's output.
  const auto defaults = logger_options(V(), V(), false);
  EXPECT_FALSE(defaults.filter.enabled("kerrix::indexer::index_writer", logging::Level::Info));
  EXPECT_EQ(defaults.side_targets, std::vector<std::string>{"kerrix"});
  EXPECT_EQ(defaults.side_output, stderr);
}

}  // namespace
}  // namespace vexdig
