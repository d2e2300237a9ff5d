// The engine's instant: signed 64-bit nanoseconds since 1970-01-01T00:00:00 UTC (about the
// years 1677 to 2262). It has no time zone; conversions go through UTC.
//
//   DateTime t = DateTime::from_utc({.year = 2024, .month = 1, .day = 2, .hour = 3});
//   t.debug_string();   // "2024-01-02T03:00:00Z"
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace kerrix_common {

// A calendar date-time with its offset from UTC, as parsed from RFC 3339 text.
struct OffsetDateTime {
  int32_t year = 1970;
  uint32_t month = 1;  // 1 to 12
  uint32_t day = 1;    // 1 to 31
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t nanosecond = 0;
  int32_t utc_offset_seconds = 0;  // +01:00 is 3600
};

class DateTime {
 public:
  constexpr DateTime() = default;

  // The same instant in nanoseconds since the epoch; instants outside the 64-bit range
  // saturate to its ends.
  [[nodiscard]] static DateTime from_utc(const OffsetDateTime& date_time);
  [[nodiscard]] static constexpr DateTime from_timestamp_nanos(int64_t nanos) { return DateTime(nanos); }
  [[nodiscard]] constexpr int64_t into_timestamp_nanos() const { return nanos_; }

  // RFC 3339 in UTC: 2024-01-02T03:04:05Z, with "." and the nanoseconds (nine digits,
  // trailing zeros removed) only when they are not zero: 2024-01-02T03:04:05.5Z.
  [[nodiscard]] std::string debug_string() const;

  friend constexpr auto operator<=>(DateTime, DateTime) = default;

 private:
  explicit constexpr DateTime(int64_t nanos) : nanos_(nanos) {}
  int64_t nanos_ = 0;
};

}  // namespace kerrix_common
