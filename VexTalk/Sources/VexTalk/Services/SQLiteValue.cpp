/*
 * Converts date-times to and from one fixed-width text form. Writing pads each field of the UTC
 * time; reading checks length, separators, digits and calendar ranges in that order, and gives
 * nothing at the first check that fails.
 */
#include "Services/SQLiteValue.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

constexpr qsizetype kStorageDateLength = 23;  // "yyyy-MM-dd HH:mm:ss.SSS"

// The number written by `digits` characters of `text` from `from`, or -1 for anything but digits.
int digitsAt(const QString &text, qsizetype from, qsizetype digits)
{
    int value = 0;
    for (qsizetype i = from; i < from + digits; ++i) {
        const QChar c = text.at(i);
        // Only ASCII digits pass. `QString::toInt` would also take a sign or leading space, so
        // "+3" gives -1 here instead of 3.
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

QString formatStorageDate(const QDateTime &date)
{
    // Fields are taken after the conversion: 15:05 at UTC+1 is written as 14:05.
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", day.year(), day.month(),
                             day.day(), time.hour(), time.minute(), time.second(), time.msec());
}

std::optional<QDateTime> parseStorageDate(const QString &text)
{
    if (text.size() != kStorageDateLength)
        return std::nullopt;
    // The length check above keeps these positions, and those of the digits below, inside the
    // text.
    for (const auto &[at, separator] : {std::pair{4, u'-'}, {7, u'-'}, {10, u' '}, {13, u':'}, {16, u':'}, {19, u'.'}})
        if (text.at(at) != QChar(separator))
            return std::nullopt;
    // "2025-03-01 14:05:09.123" gives 2025, 3, 1, 14, 5, 9 and 123.
    const int fields[] = {digitsAt(text, 0, 4),  digitsAt(text, 5, 2),  digitsAt(text, 8, 2), digitsAt(text, 11, 2),
                          digitsAt(text, 14, 2), digitsAt(text, 17, 2), digitsAt(text, 20, 3)};
    if (std::any_of(std::begin(fields), std::end(fields), [](int field) { return field < 0; }))
        return std::nullopt;
    const QDate day(fields[0], fields[1], fields[2]);
    const QTime time(fields[3], fields[4], fields[5], fields[6]);
    // Out-of-range fields (month 13, hour 24, February 30) make these invalid; year 0 too.
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, Qt::UTC);
}
