/*
 * Checks that a duration is printed in the largest fitting unit, with trailing zeros removed.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

namespace vexdig {
namespace {

TEST(DurationTest, LargestUnitWithoutTrailingZeros) {
  using std::chrono::nanoseconds;
  // 1'234'567 ns lies between a millisecond and a second, so it becomes 1.234567ms. Seconds are
  // the largest unit, hence 61s, and a negative duration is shown as 0ns.
  const std::pair<long long, const char*> cases[] = {
      {1'500'000'000, "1.5s"},    {2'000'000'000, "2s"},        {250'000'000, "250ms"},
      {1'234'567, "1.234567ms"},  {812'375, "812.375µs"},       {0, "0ns"},
      {999, "999ns"},             {1'000, "1µs"},               {1'000'000'001, "1.000000001s"},
      {61'000'000'000, "61s"},    {-5, "0ns"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(format_duration(nanoseconds(ns)), text) << ns;
}

}  // namespace
}  // namespace vexdig
