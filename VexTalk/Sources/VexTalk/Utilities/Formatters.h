// Dates, relative dates and byte counts as the app shows them, in the user's locale and
// time zone (ICU's defaults, taken from LANG/LC_ALL and TZ). Every view uses these.
//
//   formatDatePattern(message.timestamp, u"MMM d, h:mm a"_s);   // "May 1, 9:05 AM"
//   formatRelativeDate(thread.updatedAt);                        // "5 min. ago"
//   formatByteCount(1'500'000);                                  // "1.5 MB"
#pragma once

#include <QDateTime>
#include <QString>

enum class DateTimeStyle { None, Short, Medium, Long, Full };

// `date` by an ICU pattern ("MMM d, h:mm a", "EEEE", "yyyy-MM-dd").
[[nodiscard]] QString formatDatePattern(const QDateTime &date, const QString &pattern);
// `date` by date and time styles; `None` leaves that half out.
[[nodiscard]] QString formatDateStyle(const QDateTime &date, DateTimeStyle dateStyle, DateTimeStyle timeStyle);
// How long before or after `reference` `date` is, abbreviated: "5 min. ago", "in 2 hr.".
[[nodiscard]] QString formatRelativeDate(const QDateTime &date, const QDateTime &reference);
[[nodiscard]] QString formatRelativeDate(const QDateTime &date);  // relative to Clock::now()
// Where `date` lies as seen from `now` in the user's calendar and time zone: on the same day,
// on the day before, in the same week of the year (weeks start on the locale's first
// weekday), or elsewhere; the first that holds.
enum class CalendarRelation { Today, Yesterday, SameWeek, Other };
[[nodiscard]] CalendarRelation calendarRelation(const QDateTime &date, const QDateTime &now);
// The start of the day after the day of `date` in the user's calendar and time zone.
[[nodiscard]] QDateTime nextLocalMidnight(const QDateTime &date);
// A byte count in file-size style, decimal units: "0 bytes", "1 byte", "1 KB", "1.5 MB".
[[nodiscard]] QString formatByteCount(qint64 bytes);
