/*
 * Checks the text of one progress line: elapsed time, a bar of 40 cells, the count and the
 * message, with and without colour.
 */
#include "index/progress_bar.h"

#include <gtest/gtest.h>

namespace vexdig {
namespace {

using std::chrono::seconds;

TEST(ProgressBarTest, RendersTheTemplate) {
  // 3725 s are 1 h, 2 min and 5 s.
  EXPECT_EQ(ProgressBar::render(seconds(3725), 0, 4, "lib.rs", false),
            "[01:02:05]                                          0/4 lib.rs");
  EXPECT_EQ(
      ProgressBar::render(seconds(0), 4, 4, "Done!", false), "[00:00:00] " + [] {
        std::string bar;
        for (int i = 0; i < 40; ++i) bar += "█";
        return bar;
      }() + " 4/4 Done!");
  // A third: 13 full cells and a quarter-done one.
  const std::string third = ProgressBar::render(seconds(1), 1, 3, "a", false);
  // 40 / 3 is 13.33, so the fourteenth cell is partly done.
  EXPECT_NE(third.find("█████████████░ "), std::string::npos) << third;
  EXPECT_NE(ProgressBar::render(seconds(1), 1, 3, "a", true).find("\x1b[36m"), std::string::npos);
}

}  // namespace
}  // namespace vexdig
