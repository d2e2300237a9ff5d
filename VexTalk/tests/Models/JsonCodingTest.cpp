/*
 * Checks the JSON building blocks by passing literal text through them: date formatting and
 * parsing, parse errors, integer range and string escaping. Parsed values go on to a typed decode
 * function, so a case can fail either in the parser or in the decoder, and both report through
 * DecodingError.
 */
#include "Models/JsonCoding.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

TEST(JsonCoding, DatesAreIsoUtcWithMillisecondsReadInTheSameFormOnly)
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1740837909123, QTimeZone::utc());
    EXPECT_EQ(formatJsonDate(date), QStringLiteral("2025-03-01T14:05:09.123Z"));
    // The same instant reads 15:05:09.123 at an offset of one hour, so the output matches only if
    // formatting converts to UTC first.
    EXPECT_EQ(formatJsonDate(date.toOffsetFromUtc(3600)), QStringLiteral("2025-03-01T14:05:09.123Z"));
    EXPECT_EQ(parseJsonDate(QStringLiteral("2025-03-01T14:05:09.123Z")), date);
    EXPECT_EQ(formatJsonDate(QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc())), QStringLiteral("1970-01-01T00:00:00.000Z"));
    // Every entry misses the exact form somewhere: no milliseconds, no zone, a numeric offset, a
    // space for the T, 30 February, a trailing character.
    for (const char *other : {"2025-03-01T14:05:09Z", "2025-03-01T14:05:09.123", "2025-03-01T15:05:09.123+01:00",
                              "2025-03-01 14:05:09.123", "2025-02-30T14:05:09.123Z", "2025-03-01T14:05:09.123Zx", "", "now"})
        EXPECT_FALSE(parseJsonDate(QString::fromLatin1(other))) << other;
}

TEST(JsonCoding, TextThatIsNotJsonIsADecodingError)
{
    // The last entry is a quoted 0xFF byte, which can't occur in valid UTF-8.
    for (const char *text : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} x", "\"\xff\""}) {
        try {
            (void)parseJson(QByteArray(text));
            ADD_FAILURE() << "parsed " << text;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << text;
        }
    }
}

TEST(JsonCoding, IntegersMustBeIntegerLiteralsInTheSignedRange)
{
    EXPECT_EQ(decodeInteger(parseJson("9223372036854775807")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(decodeInteger(parseJson("-9223372036854775808")), std::numeric_limits<qint64>::min());
    // The first value is one above the qint64 maximum; 1.0 and 1e3 are whole numbers but not
    // integer literals.
    for (const char *text : {"9223372036854775808", "1.0", "1e3", "\"1\"", "true"})
        EXPECT_THROW((void)decodeInteger(parseJson(text)), DecodingError) << text;
    EXPECT_EQ(decodeDouble(parseJson("3")), 3.0);
}

TEST(JsonCoding, StringsKeepTheirUnicode)
{
    const QString text = QStringLiteral("caf\u00e9 \U0001F600 \"q\" \\ \n");
    const QByteArray json = compactJson(encodeString(text));
    EXPECT_EQ(decodeString(parseJson(json)), text);
}

} // namespace
