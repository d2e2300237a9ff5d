// The feed's pieces without a network: versions, the items kept and dropped, the signed
// statement and the package's file name.
#include "Platform/Logger.h"
#include "Services/Appcast.h"
#include "Services/UpdateError.h"
#include "Services/Updater.h"

#include <gtest/gtest.h>

namespace {

using namespace Qt::Literals::StringLiterals;

// parseAppcast logs under this label, and the tests look up its warnings by the same label, so
// both sides have to use this one object.
const Logger kTestLogger(u"com.morlenco.vextalk.Updater"_s);

TEST(AppcastVersions, CompareNumericallyWithMissingPartsAsZero)
{
    struct Row {
        QString a;
        QString b;
        // Only the sign is stated: 1 when a is newer, -1 when b is, 0 when they are equal.
        int order;
    };
    const Row rows[] = {
        {u"0.2.0"_s, u"0.1.0"_s, 1}, {u"0.10"_s, u"0.9"_s, 1},   {u"1"_s, u"1.0.0.0"_s, 0},
        {u"0.1"_s, u"0.1.0"_s, 0},   {u"1.2.3.4"_s, u"1.2.3.5"_s, -1}, {u"2"_s, u"10"_s, -1},
    };
    for (const Row &row : rows) {
        // Both results are dereferenced without a check, so each row must hold two strings that
        // parseVersion accepts.
        const int order = compareVersions(*parseVersion(row.a), *parseVersion(row.b));
        // Folds the result to -1, 0 or 1, so compareVersions may return a number of any size: 7
        // gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
        EXPECT_EQ((order > 0) - (order < 0), row.order) << row.a.toStdString() << " vs " << row.b.toStdString();
    }
    // The refused forms are an empty string, an empty part, a fifth part, a letter before or after
    // the digits, a sign, a leading space and a digit outside ASCII, which a Unicode-aware digit
    // test would let through.
    for (const QString &bad : {u""_s, u"1..2"_s, u"1.2.3.4.5"_s, u"v1"_s, u"1.-2"_s, u" 1"_s, u"1.2b"_s, u"١"_s})
        EXPECT_FALSE(parseVersion(bad)) << bad.toStdString();
}

// Binds the vt prefix on the root element, which the vt attributes written by enclosure() rely on.
// The values go in unescaped, so they must not contain XML special characters. An empty enclosure
// argument gives an item without that element.
QByteArray feedWithEnclosure(const QByteArray &version, const QByteArray &display, const QByteArray &enclosure)
{
    return R"(<rss version="2.0" xmlns:vt="urn:com.morlenco.vextalk:appcast:1"><channel><item>)"
           "<vt:version>" + version + "</vt:version><vt:displayVersion>" + display + "</vt:displayVersion>"
           + enclosure + "</item></channel></rss>";
}

// 64 hex digits spell the 32 bytes of a SHA-256.
const QByteArray kSha = QByteArray(64, 'a');
// 64 raw bytes, which base64 turns into 88 characters. The size that counts is the decoded one, as
// the 63-byte row below shows.
const QByteArray kSignature = QByteArray(64, '\x01').toBase64();

QByteArray enclosure(const QByteArray &url, const QByteArray &length, const QByteArray &sha, const QByteArray &signature)
{
    return "<enclosure url=\"" + url + "\" length=\"" + length + "\" vt:sha256=\"" + sha + "\" vt:signature=\"" + signature
           + "\"/>";
}

TEST(AppcastParsing, AnItemWithAMissingOrMalformedFieldIsDroppedWithAWarning)
{
    // Shared by the rows that break something other than the enclosure, so each dropped item has
    // one faulty field, the one its name tells of.
    const QByteArray good = enclosure("https://example.org/VexTalk-0.2.0.deb", "1234", kSha, kSignature);
    struct Row {
        const char *name;
        QByteArray document;
        qsizetype kept;
    };
    // The length limit is tested one byte past its edge: 1 GiB is 1073741824 bytes, and the row
    // has 1073741825.
    const Row rows[] = {
        {"a complete item", feedWithEnclosure("0.2.0", "0.2", good), 1},
        {"a version of five parts", feedWithEnclosure("0.2.0.0.1", "0.2", good), 0},
        {"no display version", feedWithEnclosure("0.2.0", "", good), 0},
        {"no enclosure", feedWithEnclosure("0.2.0", "0.2", ""), 0},
        {"an address that is not http(s)", feedWithEnclosure("0.2.0", "0.2", enclosure("file:///etc/passwd", "1234", kSha, kSignature)), 0},
        {"a length of zero", feedWithEnclosure("0.2.0", "0.2", enclosure("https://e.org/p", "0", kSha, kSignature)), 0},
        {"a negative length", feedWithEnclosure("0.2.0", "0.2", enclosure("https://e.org/p", "-5", kSha, kSignature)), 0},
        {"a length over 1 GiB", feedWithEnclosure("0.2.0", "0.2", enclosure("https://e.org/p", "1073741825", kSha, kSignature)), 0},
        {"a short SHA-256", feedWithEnclosure("0.2.0", "0.2", enclosure("https://e.org/p", "12", QByteArray(63, 'a'), kSignature)), 0},
        {"a SHA-256 that is not hex", feedWithEnclosure("0.2.0", "0.2", enclosure("https://e.org/p", "12", QByteArray(64, 'g'), kSignature)), 0},
        {"a signature of 63 bytes", feedWithEnclosure("0.2.0", "0.2", enclosure("https://e.org/p", "12", kSha, QByteArray(63, '\x01').toBase64())), 0},
        {"a signature that is not base64", feedWithEnclosure("0.2.0", "0.2", enclosure("https://e.org/p", "12", kSha, "!!!!")), 0},
    };
    for (const Row &row : rows) {
        // A new capture for each row keeps the warnings of earlier rows out of the count.
        LogCapture capture;
        const Appcast appcast = parseAppcast(row.document, kTestLogger);
        EXPECT_EQ(appcast.items.size(), row.kept) << row.name;
        // The single item is either kept in silence or dropped with exactly one warning: kept 1
        // expects 0 records, kept 0 expects 1.
        EXPECT_EQ(capture.records(kTestLogger.label(), LogLevel::Warning).size(), 1 - row.kept) << row.name;
    }
    const Appcast kept = parseAppcast(feedWithEnclosure("0.2.0", "0.2", enclosure("https://e.org/p", "12", kSha.toUpper(), kSignature)), kTestLogger);
    // Stops the test here if the item was dropped, since the next lines index into the list.
    ASSERT_EQ(kept.items.size(), 1);
    EXPECT_EQ(kept.items[0].sha256, kSha);  // kept in lower case, as the statement wants it
    // The item holds the decoded signature, not its base64 text.
    EXPECT_EQ(kept.items[0].signature.size(), 64);
}

TEST(AppcastParsing, DocumentsThatAreNotSafeRssAreRefused)
{
    struct Row {
        const char *name;
        QByteArray document;
        QString reason;
    };
    const Row rows[] = {
        {"a DOCTYPE with an entity",
         R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "aaaaaaaa">]><rss version="2.0"><channel><title>&a;</title></channel></rss>)",
         u"the update feed has a document type declaration"_s},
        {"an unclosed item", R"(<rss version="2.0"><channel><item></channel></rss>)", u"the update feed is not well-formed XML"_s},
        {"no document", "", u"the update feed is not well-formed XML"_s},
        {"another root", R"(<feed xmlns="http://www.w3.org/2005/Atom"/>)", u"the update feed is not an RSS document"_s},
    };
    for (const Row &row : rows) {
        try {
            (void)parseAppcast(row.document, kTestLogger);
            // Reached only when parseAppcast returns normally. A refused document must leave
            // through UpdateError.
            ADD_FAILURE() << row.name << " was accepted";
        } catch (const UpdateError &error) {
            // Compares the start alone, which leaves room for parser detail after the reason.
            EXPECT_TRUE(error.description().startsWith(row.reason)) << row.name << ": " << error.what();
        }
    }
}

TEST(AppcastParsing, TheNewestItemStrictlyAboveTheRunningVersionIsTheCandidate)
{
    // The versions are out of order and the newest is neither first nor last, so taking an item by
    // its position would fail.
    Appcast appcast;
    for (const QString &version : {u"0.1.5"_s, u"0.3"_s, u"0.2.9"_s, u"0.1.0"_s})
        appcast.items.append({.version = version, .displayVersion = version});
    // 0.3 beats 0.2.9 because 3 is above 2 in the second part; the shorter number of parts does
    // not matter. The item equal to the running 0.1.0 is no candidate.
    EXPECT_EQ(newestItemAbove(appcast, u"0.1.0"_s)->version, u"0.3"_s);
    // 0.3 and 0.3.0 are equal once the absent part counts as zero, so nothing is strictly above
    // the running version.
    EXPECT_FALSE(newestItemAbove(appcast, u"0.3.0"_s));
    EXPECT_FALSE(newestItemAbove(appcast, u"1.0"_s));
}

TEST(AppcastSigning, TheStatementBindsVersionLengthAndChecksum)
{
    // The exact bytes matter, because a signature covers them: a fixed first line, then version,
    // length and checksum, each line ended by a newline, with the checksum put in lower case.
    EXPECT_EQ(signedStatement(u"0.2.0"_s, 123456, "ABCDEF"), QByteArray("vextalk-update-v1\n0.2.0\n123456\nabcdef\n"));
}

TEST(PackageFileName, OnlyTheVersionAndAPlainExtensionAreUsed)
{
    struct Row {
        const char *url;
        QString name;
    };
    // The name is always built from the version argument, and the address gives at most an
    // extension. A double one such as .tar.gz is kept whole and the query is ignored. An extension
    // with an encoded slash or a semicolon is left out altogether, so nothing from the address can
    // steer the path.
    const Row rows[] = {
        {"https://e.org/VexTalk-0.2.0.deb", u"VexTalk-0.2.0.deb"_s},
        {"https://e.org/dl/vextalk_0.2.0_amd64.tar.gz", u"VexTalk-0.2.0.tar.gz"_s},
        {"https://e.org/VexTalk.AppImage?x=1", u"VexTalk-0.2.0.AppImage"_s},
        {"https://e.org/../../etc/passwd", u"VexTalk-0.2.0"_s},
        {"https://e.org/pkg.d%2F..%2Fx", u"VexTalk-0.2.0"_s},
        {"https://e.org/pkg.sh;rm", u"VexTalk-0.2.0"_s},
        {"https://e.org/", u"VexTalk-0.2.0"_s},
        {"https://e.org/.deb", u"VexTalk-0.2.0.deb"_s},
    };
    for (const Row &row : rows)
        EXPECT_EQ(packageFileName(u"0.2.0"_s, QUrl(QString::fromLatin1(row.url))), row.name) << row.url;
}

} // namespace
