/*
 * Checks DateTime as a signed 64-bit count of nanoseconds since 1970 in UTC, converting it to text
 * and building it from calendar fields, including at both ends of the range.
 */
#include "kerrix_common/date_time.h"

#include <gtest/gtest.h>

namespace kerrix_common {
namespace {

TEST(DateTimeTest, DebugFormIsRfc3339InUtc) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {1'704'164'645'000'000'000, "2024-01-02T03:04:05Z"},
      {1'704'164'645'500'000'000, "2024-01-02T03:04:05.5Z"},
      {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
      {INT64_MAX, "2262-04-11T23:47:16.854775807Z"},
      {INT64_MIN, "1677-09-21T00:12:43.145224192Z"},
  };
  for (const auto& [nanos, text] : cases) {
    EXPECT_EQ(DateTime::from_timestamp_nanos(nanos).debug_string(), text) << nanos;
  }
}

TEST(DateTimeTest, FromUtcAppliesTheOffset) {
  // The offset is subtracted to reach UTC: 01:00 at +3600 seconds is 00:00.
  const DateTime plus_one =
      DateTime::from_utc({.year = 2024, .month = 1, .day = 1, .hour = 1, .utc_offset_seconds = 3600});
  const DateTime utc = DateTime::from_utc({.year = 2024, .month = 1, .day = 1});
  EXPECT_EQ(plus_one, utc);
  EXPECT_EQ(utc.debug_string(), "2024-01-01T00:00:00Z");

  const DateTime t = DateTime::from_utc(
      {.year = 2024, .month = 1, .day = 2, .hour = 3, .minute = 4, .second = 5, .nanosecond = 500'000'000});
  EXPECT_EQ(t.into_timestamp_nanos(), 1'704'164'645'500'000'000);
  EXPECT_EQ(DateTime::from_utc({.year = 1969, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59})
                .into_timestamp_nanos(),
            -1'000'000'000);
}

TEST(DateTimeTest, FromUtcSaturatesOutsideTheRange) {
  // The range ends in 2262 and starts in 1677, so these years clamp to the nearest limit instead
  // of wrapping.
  EXPECT_EQ(DateTime::from_utc({.year = 3000}).into_timestamp_nanos(), INT64_MAX);
  EXPECT_EQ(DateTime::from_utc({.year = 1000}).into_timestamp_nanos(), INT64_MIN);
}

}  // namespace
}  // namespace kerrix_common
