/*
 * Checks when colour is used and which escape sequences styled text produces. The decision takes
 * the settings and the terminal state as arguments, so the cases need no changes to the real
 * environment.
 */
#include "common/style.h"

#include <gtest/gtest.h>

namespace vexdig {
namespace {

TEST(StyleTest, ColourRule) {
  using V = std::optional<std::string_view>;
  struct Case {
    V force, no_color, clicolor;
    bool terminal;
    bool expected;
  };
  // The force setting is looked at first, then NO_COLOR, then the third setting, and the terminal
  // decides when none of them does. A force value of "0" does not force anything and leaves the
  // decision to the rest.
  const Case cases[] = {
      {{}, {}, {}, true, true},
      {{}, {}, {}, false, false},
      {V("1"), {}, {}, false, true},      // forced through a pipe
      {V("1"), V("1"), {}, false, true},  // force beats NO_COLOR
      {V("0"), {}, {}, false, false},
      {{}, V(""), {}, true, false},  // NO_COLOR set to the empty text still disables
      {{}, {}, V("0"), true, false},
      {{}, {}, V("1"), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colors_enabled_for(c.force, c.no_color, c.clicolor, c.terminal), c.expected)
        << c.force.value_or("-") << "/" << c.no_color.value_or("-") << "/" << c.clicolor.value_or("-") << "/"
        << c.terminal;
  }
}

TEST(StyleTest, RendersSgrSequences) {
  EXPECT_EQ(yellow_text("warn").render(true), "\x1b[33mwarn\x1b[0m");
  // Bold and the colour share one sequence, "1;96", and a single reset at the end clears both.
  EXPECT_EQ(bright_cyan_text("Phase").bold().render(true), "\x1b[1;96mPhase\x1b[0m");
  EXPECT_EQ(plain("note").dimmed().render(true), "\x1b[2mnote\x1b[0m");
  // Text without a style gets no sequence at all, not even the reset.
  EXPECT_EQ(plain("text").render(true), "text");
  EXPECT_EQ(bright_green_text("done").bold().render(false), "done");
  EXPECT_EQ(reranked_notice().render(false), "✅ Neural reranking applied");
}

}  // namespace
}  // namespace vexdig
