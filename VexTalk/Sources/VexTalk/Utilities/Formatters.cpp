/*
 * Turns instants and byte counts into display text, and places instants in the user's calendar.
 * Dates go through ICU with its default locale and time zone, while byte counts take their digits
 * from QLocale. Both absolute formatters end in formatWith, which does the formatting and the
 * fallback. ICU failures never reach the caller: text falls back to the ISO form, a relation to
 * Other and the next midnight to one day later.
 */
#include "Utilities/Formatters.h"

#include "Utilities/Clock.h"
#include "Utilities/IcuText.h"

#include <QLocale>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <memory>

namespace {

// Both sides count milliseconds from the 1970 epoch, so no scaling is needed.
UDate toUDate(const QDateTime &date)
{
    return UDate(date.toMSecsSinceEpoch());
}

icu::DateFormat::EStyle icuStyle(DateTimeStyle style)
{
    switch (style) {
    case DateTimeStyle::None: return icu::DateFormat::kNone;
    case DateTimeStyle::Short: return icu::DateFormat::kShort;
    case DateTimeStyle::Medium: return icu::DateFormat::kMedium;
    case DateTimeStyle::Long: return icu::DateFormat::kLong;
    case DateTimeStyle::Full: return icu::DateFormat::kFull;
    }
    // Reached only by a value outside the enumeration.
    return icu::DateFormat::kNone;
}

QString formatWith(icu::DateFormat *format, UErrorCode status, const QDateTime &date)
{
    // The style factory reports failure as a null pointer and the pattern constructor through
    // status, so both are tested.
    if (U_FAILURE(status) || !format)
        return date.toString(Qt::ISODate);
    std::unique_ptr<icu::DateFormat> owned(format);
    icu::UnicodeString out;
    owned->format(toUDate(date), out);
    return fromIcu(out);
}

} // namespace

QString formatDatePattern(const QDateTime &date, const QString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    auto *format = new icu::SimpleDateFormat(toIcu(pattern), icu::Locale::getDefault(), status);
    return formatWith(format, status, date);
}

QString formatDateStyle(const QDateTime &date, DateTimeStyle dateStyle, DateTimeStyle timeStyle)
{
    return formatWith(icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle),
                                                              icu::Locale::getDefault()),
                      U_ZERO_ERROR, date);
}

QString formatRelativeDate(const QDateTime &date, const QDateTime &reference)
{
    const qint64 seconds = date.secsTo(reference);  // positive: in the past
    const qint64 magnitude = std::abs(seconds);
    const QDate earlier = std::min(date, reference).toUTC().date();
    const QDate later = std::max(date, reference).toUTC().date();
    // Counts completed calendar months between the UTC dates, ignoring the time of day. From 31
    // January to 1 March is 2 months by number, less 1 because day 1 comes before day 31, so 1.
    const int months = (later.year() - earlier.year()) * 12 + later.month() - earlier.month()
                       - (later.day() < earlier.day() ? 1 : 0);

    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double amount = double(magnitude);
    // The largest unit that fits wins, and integer division drops the remainder: 23 months give 1
    // year, 13 days give 1 week, 119 seconds give 1 minute.
    if (magnitude >= 60 * 60 * 24 * 7 && months >= 12) {
        unit = UDAT_REL_UNIT_YEAR, amount = months / 12;
    } else if (magnitude >= 60 * 60 * 24 * 7 && months >= 1) {
        unit = UDAT_REL_UNIT_MONTH, amount = months;
    } else if (magnitude >= 60 * 60 * 24 * 7) {
        unit = UDAT_REL_UNIT_WEEK, amount = double(magnitude / (60 * 60 * 24 * 7));
    } else if (magnitude >= 60 * 60 * 24) {
        unit = UDAT_REL_UNIT_DAY, amount = double(magnitude / (60 * 60 * 24));
    } else if (magnitude >= 60 * 60) {
        unit = UDAT_REL_UNIT_HOUR, amount = double(magnitude / (60 * 60));
    } else if (magnitude >= 60) {
        unit = UDAT_REL_UNIT_MINUTE, amount = double(magnitude / 60);
    }

    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString out;
    // ICU reads a negative amount as the past. A difference of 0 seconds stays positive and is
    // worded as the future.
    formatter.formatNumeric(seconds > 0 ? -amount : amount, unit, out, status);
    return U_FAILURE(status) ? date.toString(Qt::ISODate) : fromIcu(out);
}

QString formatRelativeDate(const QDateTime &date)
{
    return formatRelativeDate(date, Clock::now());
}

CalendarRelation calendarRelation(const QDateTime &date, const QDateTime &now)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> dated(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
    std::unique_ptr<icu::Calendar> present(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status))
        return CalendarRelation::Other;
    dated->setTime(toUDate(date), status);
    present->setTime(toUDate(now), status);
    const auto same = [&](std::initializer_list<UCalendarDateFields> fields) -> bool {
        for (const UCalendarDateFields field : fields) {
            if (dated->get(field, status) != present->get(field, status))
                return false;
        }
        // ICU's get returns 0 once status has failed, so the fields would compare equal; this
        // check keeps an error from passing as a match.
        return U_SUCCESS(status);
    };
    if (same({UCAL_ERA, UCAL_YEAR, UCAL_DAY_OF_YEAR}))
        return CalendarRelation::Today;
    // Calendar arithmetic crosses month and year ends: 1 January becomes 31 December of the year
    // before.
    present->add(UCAL_DATE, -1, status);
    if (same({UCAL_ERA, UCAL_YEAR, UCAL_DAY_OF_YEAR}))
        return CalendarRelation::Yesterday;
    // Undoes the step back; otherwise, on the first day of a week, the test below would compare
    // with last week.
    present->setTime(toUDate(now), status);
    // The week's own year is compared, not the calendar year, so 30 December 2024 and 2 January
    // 2025 share a week. Later days of the week match as well.
    if (same({UCAL_YEAR_WOY, UCAL_WEEK_OF_YEAR}))
        return CalendarRelation::SameWeek;
    return CalendarRelation::Other;
}

QDateTime nextLocalMidnight(const QDateTime &date)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status))
        return date.addDays(1);
    calendar->setTime(toUDate(date), status);
    // Adds a calendar day, not 24 hours, so days lengthened or shortened by a clock change still
    // lead to the next date. Clearing the time fields then turns 1 May 23:30 into 2 May 00:00.
    calendar->add(UCAL_DATE, 1, status);
    for (const UCalendarDateFields field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND})
        calendar->set(field, 0);
    const UDate midnight = calendar->getTime(status);
    return U_FAILURE(status) ? date.addDays(1) : QDateTime::fromMSecsSinceEpoch(qint64(midnight), Qt::UTC);
}

QString formatByteCount(qint64 bytes)
{
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (std::abs(bytes) < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    const QLocale locale;
    double value = double(bytes) / 1000.0;
    for (int i = 0;; ++i) {
        // KB as whole numbers, larger units with one decimal; a value that rounds up to 1000
        // moves to the next unit.
        const int decimals = i == 0 ? 0 : 1;
        const double scale = decimals ? 10.0 : 1.0;
        const double rounded = std::round(value * scale) / scale;
        // Index 5 is the last unit, so the loop ends there whatever the size. For 999,600 bytes,
        // 999.6 rounds to 1000 KB and is passed over; the unrounded value becomes 0.9996, which
        // rounds to 1 MB.
        if (std::abs(rounded) < 1000.0 || i == 5) {
            QString number = locale.toString(rounded, 'f', decimals);
            // Drops a zero decimal: 2,000,000 bytes read "2 MB", while 1,500,000 keep "1.5 MB" in
            // an English locale.
            if (decimals && rounded == std::trunc(rounded))
                number = locale.toString(rounded, 'f', 0);
            return number + u' ' + QLatin1String(units[i]);
        }
        value /= 1000.0;
    }
}
