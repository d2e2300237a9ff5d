/*
 * Checks the texts made for sizes and dates, and the replaceable process clock that relative dates
 * are measured against.
 */
#include "Utilities/Clock.h"
#include "Utilities/Formatters.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2024-05-01T12:00:00Z"), Qt::ISODate);

// Units step by 1000, not 1024. Kilobytes are whole numbers, so 1500 gives "2 KB", while megabytes
// keep one decimal. Rounding can reach the next unit: 999'600 would be 1000 KB and so becomes "1
// MB".
TEST(Formatters, ByteCountsInFileSizeStyle)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 bytes"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 KB"}, {1500, "2 KB"},
        {999'499, "999 KB"}, {999'600, "1 MB"}, {1'500'000, "1.5 MB"}, {2'300'000'000, "2.3 GB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(formatByteCount(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(Formatters, PatternsStylesAndRelativeDates)
{
    const QDateTime morning = QDateTime::fromString(QStringLiteral("2024-05-01T09:05:00Z"), Qt::ISODate);
    // The text expects English and UTC as defaults, so 09:05Z prints as 9:05 AM.
    EXPECT_EQ(formatDatePattern(morning, QStringLiteral("MMM d, h:mm a")), QStringLiteral("May 1, 9:05 AM"));
    EXPECT_EQ(formatDatePattern(morning, QStringLiteral("EEEE")), QStringLiteral("Wednesday"));
    EXPECT_FALSE(formatDateStyle(morning, DateTimeStyle::Medium, DateTimeStyle::None).isEmpty());

    // formatRelativeDate takes no "now", so this clock has to stay in scope for the checks below.
    const ManualClock clock(kNow);
    const std::pair<qint64, const char *> relative[] = {
        {5 * 60, "5 min. ago"}, {2 * 3600, "2 hr. ago"}, {3 * 86400, "3 days ago"},
    };
    for (const auto &[secondsBefore, text] : relative)
        EXPECT_EQ(formatRelativeDate(kNow.addSecs(-secondsBefore)), QString::fromUtf8(text));
    EXPECT_EQ(formatRelativeDate(kNow.addSecs(7200)), QStringLiteral("in 2 hr."));
}

TEST(Clock, AManualClockReplacesTheProcessClockForItsScope)
{
    {
        ManualClock clock(kNow);
        EXPECT_EQ(Clock::now(), kNow);
        clock.advance(std::chrono::minutes(5));
        EXPECT_EQ(Clock::now(), kNow.addSecs(300));
    }
    // The real clock is back, and it is well past the 2024 date of kNow.
    EXPECT_GT(Clock::now(), kNow);
}

} // namespace
