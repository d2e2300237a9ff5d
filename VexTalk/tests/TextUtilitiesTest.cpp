/*
 * Checks the text helpers on input where characters, UTF-16 units and bytes differ: grapheme
 * counting and cutting, case folding, word joiners, UTF-8 decoding and HTML escaping, mostly as
 * tables of input and expected result. It also covers TextRegex, whose failures arrive as a
 * RegexError with a kind, and the form of new UUIDs. The tests share no state, so each can run
 * alone.
 */
#include "Utilities/Identifiers.h"
#include "Utilities/TextRegex.h"
#include "Utilities/TextUtilities.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

TEST(TextUtilities, GraphemesLowerCasingAndContainment)
{
    // Three graphemes: e with its combining accent, x, and the thumb with its skin tone.
    EXPECT_EQ(graphemeCount(QStringLiteral("e\u0301x👍🏽")), 3);
    EXPECT_EQ(graphemePrefix(QStringLiteral("e\u0301x👍🏽"), 2), QStringLiteral("e\u0301x"));
    EXPECT_EQ(graphemeCount(QStringLiteral("👨‍👩‍👧‍👦")), 1);
    EXPECT_EQ(graphemePrefix(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    EXPECT_EQ(graphemePrefix(QStringLiteral("ab"), 0), QString());
    EXPECT_EQ(graphemeCount(QString()), 0);
    // The dotted capital İ becomes i plus a combining dot above, so the lower-cased text can be
    // longer than the input.
    EXPECT_EQ(lowercased(QStringLiteral("ÀÉÎ İ")), QStringLiteral("àéî i\u0307"));
    // ß has to fold to "ss" for this to match, so the two sides differ in length and comparing
    // them character by character would fail.
    EXPECT_TRUE(containsIgnoringCase(QStringLiteral("Straße am See"), QStringLiteral("STRASSE")));
    EXPECT_FALSE(containsIgnoringCase(QStringLiteral("abc"), QStringLiteral("abd")));
    // Letters outside ASCII that fold onto it: the Kelvin sign, the long s.
    EXPECT_TRUE(containsIgnoringCase(QStringLiteral("\u212Aelvin scale"), QStringLiteral("KELVIN")));
    EXPECT_TRUE(containsIgnoringCase(QStringLiteral("Mi\u017F\u017Fion"), QStringLiteral("mission")));
    EXPECT_TRUE(containsIgnoringCase(QStringLiteral("New Chat"), QStringLiteral("new chat")));
}

TEST(TextUtilities, GraphemePrefixWithinUtf8Bytes)
{
    struct Case {
        QString text;
        qsizetype maxBytes;
        QString prefix;
    };
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");  // 25 bytes, one grapheme
    // A grapheme that does not fit is dropped whole, and the cut ends there. The family takes 4 ×
    // 4 bytes of emoji and 3 × 3 of joiners, 25 in all; after the one-byte x it needs 26, so a
    // limit of 25 leaves just "x".
    const Case cases[] = {
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("abc"), 2, QStringLiteral("ab")},
        {QStringLiteral("ab\u00e9"), 3, QStringLiteral("ab")},      // é takes two bytes
        {QStringLiteral("ab\u00e9"), 4, QStringLiteral("ab\u00e9")},
        {QStringLiteral("xe\u0301y"), 3, QStringLiteral("x")},      // e + combining accent stay together
        {QStringLiteral("x👍y"), 5, QStringLiteral("x👍")},         // a surrogate pair is 4 bytes
        {QStringLiteral("x") + family, 25, QStringLiteral("x")},
        {QStringLiteral("x") + family, 26, QStringLiteral("x") + family},
        {QString(QChar(0xD800)) + u'a', 3, QString(QChar(0xD800))},  // a lone surrogate is written as U+FFFD
        {QStringLiteral("abc"), 0, QString()},
    };
    for (const Case &c : cases) {
        const QString prefix = graphemePrefixWithinUtf8(c.text, c.maxBytes);
        EXPECT_EQ(prefix, c.prefix) << c.text.toStdString() << " within " << c.maxBytes;
        EXPECT_LE(prefix.toUtf8().size(), c.maxBytes);
    }
}

TEST(TextUtilities, WordJoinersGoBetweenTheClustersOfATokenAndComeOffAgain)
{
    // U+2060, the word joiner: invisible, and it forbids a line break where it stands.
    const QString j = QStringLiteral("\u2060");
    const struct {
        QString text;
        QString joined;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("a"), QStringLiteral("a")},
        {QStringLiteral("-mtime +7"), QStringLiteral("-") + j + "m" + j + "t" + j + "i" + j + "m" + j + "e " + "+" + j + "7"},
        {QStringLiteral("a  b\tc\nd\r\ne"), QStringLiteral("a  b\tc\nd\r\ne")},
        {QStringLiteral("e\u0301x"), QStringLiteral("e\u0301") + j + "x"},              // not inside a cluster
        {QStringLiteral("👨‍👩‍👧‍👦!"), QStringLiteral("👨‍👩‍👧‍👦") + j + "!"},
        {QStringLiteral("./a/b"), QStringLiteral(".") + j + "/" + j + "a" + j + "/" + j + "b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(joiningWithinTokens(c.text), c.joined);
        // The way back must restore the text exactly, or joiners put in for display would stay in
        // the text.
        EXPECT_EQ(withoutWordJoiners(c.joined), c.text);
    }
}

TEST(TextUtilities, StrictAndLossyUtf8)
{
    struct Case {
        QByteArray bytes;
        std::optional<QString> strict;
        QString lossy;
    };
    // Lossy decoding puts one U+FFFD for each part that cannot belong to a valid sequence. C0 AF
    // (overlong) gives two and ED A0 80 (an encoded surrogate) three, but E2 9C, a valid start cut
    // short, gives one. Strict decoding rejects all of these, yet empty input is a valid empty
    // string, not nullopt.
    const Case cases[] = {
        {QByteArray("caf\xC3\xA9 \xE2\x9C\x85"), QStringLiteral("café ✅"), QStringLiteral("café ✅")},
        {QByteArray("\xC3\x28"), std::nullopt, QStringLiteral("\uFFFD(")},
        {QByteArray("\xC0\xAF"), std::nullopt, QStringLiteral("\uFFFD\uFFFD")},
        {QByteArray("\xED\xA0\x80"), std::nullopt, QStringLiteral("\uFFFD\uFFFD\uFFFD")},
        {QByteArray("ok\xE2\x9C"), std::nullopt, QStringLiteral("ok\uFFFD")},
        {QByteArray(), QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(decodeUtf8Strict(c.bytes), c.strict);
        EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.lossy);
    }
}

TEST(TextUtilities, HtmlEscapingShowsEveryCharacterAsItself)
{
    const struct {
        QString text;
        QString escaped;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("plain text"), QStringLiteral("plain text")},
        {QStringLiteral("<b>"), QStringLiteral("&lt;b&gt;")},
        {QStringLiteral("a&&b"), QStringLiteral("a&amp;&amp;b")},
        {QStringLiteral("say \"hi\" 'x'"), QStringLiteral("say &quot;hi&quot; &#39;x&#39;")},
        {QStringLiteral("one\ntwo\n"), QStringLiteral("one<br>two<br>")},
        {QStringLiteral("\u00e9 \U0001F600 <"), QStringLiteral("\u00e9 \U0001F600 &lt;")},
    };
    for (const auto &c : cases) {
        // Text already in the output shows that the helper appends and neither clears nor escapes
        // what was there.
        QString out = QStringLiteral("kept:");
        appendHtmlEscaped(out, c.text);
        EXPECT_EQ(out, QStringLiteral("kept:") + c.escaped) << c.text.toStdString();
    }
}

TEST(TextRegex, MatchesWithGroups)
{
    // The second group is optional: "c@" still matches, and start(2) is -1 because that group took
    // no part. The match on "ü@x" needs \w to cover letters beyond ASCII.
    const TextRegex regex(QStringLiteral("(\\w+)@(\\w+)?"));
    const auto matches = regex.allMatches(QStringLiteral("a@b c@ ü@x"));
    ASSERT_EQ(matches.size(), 3);
    EXPECT_EQ(matches[0].captured(2), QStringLiteral("b"));
    EXPECT_EQ(matches[1].start(2), -1);
    EXPECT_EQ(matches[2].captured(1), QStringLiteral("ü"));
    EXPECT_FALSE(regex.firstMatch(QStringLiteral("none")));
    try {
        // The pattern is compiled in the constructor, so a bad one throws here and not at the
        // first match.
        TextRegex broken(QStringLiteral("(unclosed"));
        FAIL() << "compiled";
    } catch (const RegexError &error) {
        EXPECT_EQ(error.kind(), RegexError::Kind::InvalidPattern);
    }
}

TEST(TextRegex, ACatastrophicPatternEndsWithTheTimeLimitError)
{
    // The nested stars can split a run of a's in exponentially many ways, and the final b keeps $
    // from matching after them, so the matcher would try them all. The limit has to end this as an
    // error, not as "no match".
    const TextRegex regex(QStringLiteral("(a*)*$"), TextRegex::Options{.timeLimit = std::chrono::milliseconds(100)});
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        (void)regex.firstMatch(QString(5000, u'a') + u'b');
        FAIL() << "no time-limit error";
    } catch (const RegexError &error) {
        EXPECT_EQ(error.kind(), RegexError::Kind::TimeLimitExceeded);
    }
    // Ten times the limit leaves room for a slow machine while still catching a search that runs
    // on.
    EXPECT_LT(elapsed.elapsed(), 1000);
}

TEST(Identifiers, UuidsAreUpperCase36Characters)
{
    const QString id = newUUID();
    // 32 hexadecimal digits and four hyphens, without braces, which would make it 38.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_NE(id, newUUID());
}

} // namespace
