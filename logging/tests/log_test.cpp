/*
 * Takes the process-wide logger through one lifecycle: calls before install, an install that
 * succeeds, a second that is refused, then records read back from two temporary files and matched
 * against a regex. The first checks hold only while nothing else in the program has installed a
 * logger.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace logging {
namespace {

// Rewinds because the logger wrote through this same stream, which also needs a reposition between
// writing and reading.
std::string read_all(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  return text;
}

// One process-wide logger: the whole lifecycle is checked in one test.
TEST(LogTest, WritesFilteredRecordsInTheDefaultLayout) {
  EXPECT_FALSE(enabled("vexdig", Level::Error));  // nothing installed yet
  info("vexdig", "dropped before install");

  std::FILE* out = std::tmpfile();
  std::FILE* side = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(side, nullptr);
  ASSERT_TRUE(install({.filter = *Filter::parse("vexdig=info,kerrix=info"),
                       .ansi_colors = false,
                       .output = out,
                       .side_targets = {"kerrix"},
                       .side_output = side}));
  // The refused install must leave the first filter in force: under "trace" the debug record below
  // would reach out and break the match.
  EXPECT_FALSE(install({.filter = *Filter::parse("trace"), .ansi_colors = false, .output = out}));

  info("vexdig", "Starting vexdig v{}", "0.1.0");
  debug("vexdig::file", "not shown");
  warn("vexdig::file", "shown {}", 2);
  error("bosquet::writer", "other target");
  info("kerrix::indexer::index_writer", "on the side");

  const std::string text = read_all(out);
  const std::regex layout(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO vexdig: Starting vexdig v0\.1\.0
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN vexdig::file: shown 2
)");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
  const std::string side_text = read_all(side);
  EXPECT_TRUE(std::regex_match(
      side_text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO kerrix::indexer::index_writer: on the side
)")))
      << side_text;
  std::fclose(out);
  std::fclose(side);
}

}  // namespace
}  // namespace logging
