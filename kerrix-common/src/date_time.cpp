/*
 * Converts calendar fields with a UTC offset into nanoseconds since 1970-01-01 and formats such a
 * count as text. Both directions go through a day number, using years that begin in March so that
 * the leap day falls at the end. Divisions are floored, which gives moments before 1970 a
 * non-negative time of day.
 */
#include "kerrix_common/date_time.h"

#include <fmt/format.h>

#include <limits>

namespace kerrix_common {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (eras of 400 years).
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) {
  // January and February count as months 10 and 11 of the previous year. For 1970-01-01 the year
  // becomes 1969, day_of_year 306 and day_of_era 135080, and 4 * 146097 + 135080 - 719468 is 0.
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 makes truncating division round down: year -1 lands in era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<uint32_t>(year - era * 400);
  const uint32_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const uint32_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + static_cast<int64_t>(day_of_era) - 719'468;
}

struct CivilDate {
  int64_t year;
  uint32_t month;
  uint32_t day;
};

CivilDate civil_from_days(int64_t days) {
  days += 719'468;
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<uint32_t>(days - era * 146'097);
  // Removes the leap days before dividing by 365; the last term keeps day 146096, the final day of
  // an era, in year 399 instead of 400.
  const uint32_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const uint32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const uint32_t month_index = (5 * day_of_year + 2) / 153;
  const uint32_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const uint32_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const int64_t year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Floor division with a remainder in [0, divisor), without overflow at the range ends.
struct FloorDiv {
  int64_t quotient;
  int64_t remainder;
};
FloorDiv floor_div(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  int64_t remainder = value % divisor;
  // C++ division truncates toward zero: -1 over 1e9 gives 0 and -1, corrected here to -1 and
  // 999999999.
  if (remainder < 0) {
    remainder += divisor;
    quotient -= 1;
  }
  return {quotient, remainder};
}

}  // namespace

DateTime DateTime::from_utc(const OffsetDateTime& date_time) {
  __extension__ typedef __int128 i128;
  // 128 bits hold the nanoseconds of years far outside the int64_t range, so the result can be
  // clamped instead of overflowing.
  const i128 days = days_from_civil(date_time.year, date_time.month, date_time.day);
  const i128 seconds = days * kSecondsPerDay + i128{date_time.hour} * 3600 + i128{date_time.minute} * 60 +
                       i128{date_time.second} - date_time.utc_offset_seconds;
  const i128 nanos = seconds * kNanosPerSecond + date_time.nanosecond;
  if (nanos > std::numeric_limits<int64_t>::max()) return DateTime(std::numeric_limits<int64_t>::max());
  if (nanos < std::numeric_limits<int64_t>::min()) return DateTime(std::numeric_limits<int64_t>::min());
  return DateTime(static_cast<int64_t>(nanos));
}

std::string DateTime::debug_string() const {
  const auto [seconds, subsecond] = floor_div(nanos_, kNanosPerSecond);
  const auto [days, second_of_day] = floor_div(seconds, kSecondsPerDay);
  const CivilDate date = civil_from_days(days);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                                 second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  if (subsecond != 0) {
    std::string fraction = fmt::format("{:09}", subsecond);
    // Drops trailing zeros, so 500000000 prints as .5; a nonzero subsecond guarantees that a digit
    // remains.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  text += "Z";
  return text;
}

}  // namespace kerrix_common
