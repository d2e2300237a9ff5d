/*
 * Runs a table of directive strings, targets and levels through Filter::parse and Filter::enabled,
 * then checks that parse yields no value for malformed text. Each row parses its own filter, so
 * rows share no state and their order does not matter.
 */
#include "logging/filter.h"

#include <gtest/gtest.h>

namespace logging {
namespace {

struct FilterCase {
  const char* directives;
  const char* target;
  Level level;
  bool expected;
};

TEST(FilterTest, DecidesByLongestMatchingTarget) {
  // With "vexdig=info,vexdig::chunker=debug", the target vexdig::file matches only the shorter
  // entry and refuses Debug, while vexdig::chunker::grammar takes the longer one and allows it.
  const FilterCase cases[] = {
      {"vexdig=info", "vexdig", Level::Info, true},
      {"vexdig=info", "vexdig::file", Level::Warn, true},
      {"vexdig=info", "vexdig::file", Level::Debug, false},
      {"vexdig=info", "bosquet::writer", Level::Error, false},
      {"vexdig=info,vexdig::chunker=debug", "vexdig::chunker::grammar", Level::Debug, true},
      {"vexdig=info,vexdig::chunker=debug", "vexdig::file", Level::Debug, false},
      {"warn,bosquet=trace", "corvane", Level::Warn, true},
      {"warn,bosquet=trace", "corvane", Level::Info, false},
      {"warn,bosquet=trace", "bosquet::writer", Level::Trace, true},
      {"bosquet", "bosquet::writer", Level::Trace, true},
      {"vexdig=OFF", "vexdig", Level::Error, false},
      {"vexdig=Debug", "vexdig", Level::Debug, true},
      {"vexdig=info,vexdig=error", "vexdig", Level::Info, false},  // later directive wins
      {"", "vexdig", Level::Error, false},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.directives);
    // A failed parse has to end the test here, because the next line dereferences the optional.
    ASSERT_TRUE(filter.has_value()) << c.directives;
    EXPECT_EQ(filter->enabled(c.target, c.level), c.expected)
        << c.directives << " / " << c.target << " / " << level_name(c.level);
  }
}

TEST(FilterTest, RefusesMalformedDirectives) {
  for (const char* text : {"vexdig=loud", "=info", "vexdig==info", "vex dig=info", "[span]=info", "vexdig=info,%%"}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace logging
