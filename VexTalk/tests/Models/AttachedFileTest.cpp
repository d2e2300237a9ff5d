/*
 * Checks how a local file becomes an attachment and what text it contributes to a chat context.
 * fromUrl captures the metadata once, while getContextString opens the file again at each call and
 * yields a header line followed by fenced text or a placeholder. Icon, text and image answers are
 * tested on names alone, without files on disk. The fixture gives every test its own temporary
 * folder, and the last tests cover equality, hashing and the JSON form.
 */
#include "Models/AttachedFile.h"
#include "Utilities/Clock.h"
#include "Utilities/Formatters.h"
#include "Views/SymbolCatalog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kImagePlaceholder = QStringLiteral("[Image file - will be analyzed by vision model]");
const QString kBinaryPlaceholder = QStringLiteral("[Binary file - content not readable as text]");

class AttachedFileTest : public ::testing::Test {
protected:
    // Writing a name a second time truncates the old file. The QFile closes when this returns, so
    // the bytes are on disk before the caller reads them.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A refused file is recorded as a failure and yields an empty attachment, so the test goes on
    // without dereferencing an empty optional.
    AttachedFile attach(const QString &name, const QByteArray &bytes)
    {
        const auto file = AttachedFile::fromUrl(QUrl::fromLocalFile(write(name, bytes)));
        EXPECT_TRUE(file) << name.toStdString();
        return file.value_or(AttachedFile{});
    }

    QTemporaryDir m_dir;
};

// The path leads nowhere, so any answer about such a file has to come from its name or path text.
AttachedFile named(const char *name)
{
    return AttachedFile{.name = QString::fromUtf8(name), .path = QStringLiteral("/nonexistent/") + QString::fromUtf8(name)};
}

TEST(AttachedFileTables, IconTextAndImageByLowerCasedExtension)
{
    // Icon, text and image are separate decisions: photo.webp is an image but has the plain doc
    // icon, and letter.rtf has the text icon but is not extractable. Only the last suffix counts,
    // so a.tar.gz is judged as gz. README, "trailing." and .bashrc are neither text nor image.
    const struct {
        const char *name;
        const char *icon;
        bool text;
        bool image;
    } cases[] = {
        {"App.swift", "swift", true, false},      {"main.py", "doc.text.fill", true, false},
        {"lib.RS", "doc.text.fill", true, false}, {"x.hpp", "doc.text.fill", true, false},
        {"notes.MD", "doc.text", true, false},    {"a.txt", "doc.text", true, false},
        {"letter.rtf", "doc.text", false, false}, {"paper.pdf", "doc.fill", false, false},
        {"old.doc", "doc.richtext", false, false}, {"new.docx", "doc.richtext", false, false},
        {"c.json", "curlybraces", true, false},   {"c.YML", "curlybraces", true, false},
        {"t.csv", "tablecells", true, false},     {"q.sql", "cylinder", true, false},
        {"p.PNG", "photo", false, true},          {"p.jpeg", "photo", false, true},
        {"v.svg", "photo", false, true},          {"photo.webp", "doc", false, true},
        {"a.zip", "doc.zipper", false, false},    {"a.tar.gz", "doc.zipper", false, false},
        {"page.html", "doc", true, false},        {"run.sh", "doc", true, false},
        {"x.bash", "doc", true, false},           {"s.css", "doc", true, false},
        {"README", "doc", false, false},          {"trailing.", "doc", false, false},
        {".bashrc", "doc", false, false},         {"a.mp3", "doc", false, false},
    };
    for (const auto &c : cases) {
        const AttachedFile file = named(c.name);
        EXPECT_EQ(file.iconName(), QString::fromLatin1(c.icon)) << c.name;
        // An icon name missing from the catalog would fail here even if it matched the table.
        EXPECT_TRUE(SymbolCatalog::shared().contains(file.iconName())) << c.name;
        EXPECT_EQ(file.isTextExtractable(), c.text) << c.name;
        EXPECT_EQ(file.isImage(), c.image) << c.name;
    }
}

TEST_F(AttachedFileTest, FromUrlReadsNameSizeTypeAndTime)
{
    const QDateTime now = QDateTime::fromString(QStringLiteral("2025-03-01T14:05:09.123Z"), Qt::ISODateWithMs);
    // While this clock is in scope it supplies the time that fromUrl stores in addedAt.
    const ManualClock clock(now);
    const AttachedFile file = attach(QStringLiteral("notes.MD"), "l1\nl2");
    EXPECT_EQ(file.name, QStringLiteral("notes.MD"));
    EXPECT_EQ(file.path, m_dir.filePath(QStringLiteral("notes.MD")));
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.mimeType, QStringLiteral("text/markdown"));
    EXPECT_EQ(file.addedAt, now);
    // 36 characters are 32 hex digits and 4 hyphens, a UUID without braces.
    EXPECT_EQ(file.id.size(), 36);
    EXPECT_EQ(file.id, file.id.toUpper());

    // The type follows the extension and not the content: one letter of plain text without a known
    // extension stays octet-stream, and a .png holding words is still image/png.
    EXPECT_EQ(attach(QStringLiteral("README"), "x").mimeType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(attach(QStringLiteral("data.nosuchext"), "x").mimeType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(attach(QStringLiteral("photo.png"), "not really").mimeType, QStringLiteral("image/png"));
}

TEST_F(AttachedFileTest, NoAttachmentForRemoteOrMissingItems)
{
    EXPECT_FALSE(AttachedFile::fromUrl(QUrl(QStringLiteral("https://example.invalid/a.txt"))));
    // The file exists first and is then removed, so only its absence can explain the refusal.
    const QString path = write(QStringLiteral("gone.txt"), "x");
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_FALSE(AttachedFile::fromUrl(QUrl::fromLocalFile(path)));
    EXPECT_FALSE(AttachedFile::fromUrl(QUrl()));
}

TEST_F(AttachedFileTest, AFolderIsAcceptedAndShowsTheBinaryPlaceholder)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("sub.txt")));
    // The trailing slash must not leave the name empty. The .txt suffix makes the folder look like
    // text, yet it cannot be read as a file, which leads to the placeholder.
    const auto folder = AttachedFile::fromUrl(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("sub.txt")) + u'/'));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->name, QStringLiteral("sub.txt"));
    // Only the end is compared, because a folder's reported size depends on the file system.
    EXPECT_TRUE(folder->getContextString().endsWith(u'\n' + kBinaryPlaceholder));
}

TEST_F(AttachedFileTest, TextFileIsFencedWithTheExtensionAsWritten)
{
    const AttachedFile file = attach(QStringLiteral("notes.MD"), "l1\nl2");
    EXPECT_EQ(file.getContextString(), QStringLiteral("File: notes.MD (5 bytes)\n```MD\nl1\nl2\n```"));
    // An empty file still gets its fence, with one empty line between the two markers.
    EXPECT_EQ(attach(QStringLiteral("empty.txt"), "").getContextString(), QStringLiteral("File: empty.txt (0 bytes)\n```txt\n\n```"));
}

TEST_F(AttachedFileTest, ContextReadsTheFileAtEachCall)
{
    const AttachedFile file = attach(QStringLiteral("a.py"), "old");
    write(QStringLiteral("a.py"), "newer");
    // The header keeps the 3 bytes measured when attaching, although the body now has 5.
    EXPECT_EQ(file.getContextString(), QStringLiteral("File: a.py (3 bytes)\n```py\nnewer\n```"));
    ASSERT_TRUE(QFile::remove(file.path));
    EXPECT_EQ(file.getContextString(), QStringLiteral("File: a.py (3 bytes)\n") + kBinaryPlaceholder);
}

TEST_F(AttachedFileTest, LongTextIsCutAtTenThousandCharacters)
{
    // One family is a single visible character made of four emoji and three joiners: 11 UTF-16
    // units or 25 UTF-8 bytes. Counting units or code points would therefore cut far too early.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString fence = QStringLiteral("```txt\n");

    // Exactly at the limit, 110,000 UTF-16 units, nothing is cut and no note is added.
    const AttachedFile whole = attach(QStringLiteral("whole.txt"), family.repeated(10'000).toUtf8());
    const QString wholeContext = whole.getContextString();
    EXPECT_EQ(wholeContext, QStringLiteral("File: whole.txt (%1)\n").arg(formatByteCount(whole.size)) + fence +
                                family.repeated(10'000) + QStringLiteral("\n```"));

    const AttachedFile cut = attach(QStringLiteral("cut.txt"), family.repeated(10'001).toUtf8());
    const QString cutContext = cut.getContextString();
    // The fence is closed before the note, so the note stays outside the quoted text, and it gives
    // the full count of 10001.
    const QString note = QStringLiteral("\n```\n[Content truncated - showing first 10000 characters of 10001]");
    ASSERT_TRUE(cutContext.endsWith(note));
    const qsizetype bodyStart = cutContext.indexOf(fence) + fence.size();
    // What lies between the opening fence and the note must be 10,000 whole families, with none
    // split at the cut.
    EXPECT_EQ(cutContext.mid(bodyStart, cutContext.size() - note.size() - bodyStart), family.repeated(10'000));
}

TEST_F(AttachedFileTest, PlaceholdersForImagesBinariesAndInvalidUtf8)
{
    // In bad.json the byte C3 announces a continuation byte, but 28 is not one; C0 AF is an
    // overlong form that UTF-8 forbids. Both files have text extensions, so it is the strict
    // decoding that turns them into placeholders. Images get theirs by extension, whatever their
    // bytes are.
    const struct {
        const char *name;
        QByteArray bytes;
        QString tail;
    } cases[] = {
        {"README", "plain words", kBinaryPlaceholder},
        {"photo.webp", "RIFF", kImagePlaceholder},
        {"shot.PNG", "\x89PNG", kImagePlaceholder},
        {"bad.json", "{\"a\":\"\xc3\x28\"}", kBinaryPlaceholder},
        {"overlong.txt", "\xc0\xaf", kBinaryPlaceholder},
        {"paper.pdf", "%PDF-1.7", kBinaryPlaceholder},
    };
    for (const auto &c : cases) {
        const AttachedFile file = attach(QString::fromLatin1(c.name), c.bytes);
        EXPECT_EQ(file.getContextString(),
                  QStringLiteral("File: %1 (%2)\n").arg(file.name, formatByteCount(file.size)) + c.tail)
            << c.name;
    }
}

TEST_F(AttachedFileTest, EqualityAndHashCoverEveryField)
{
    const QString path = write(QStringLiteral("same.txt"), "x");
    const auto a = AttachedFile::fromUrl(QUrl::fromLocalFile(path));
    const auto b = AttachedFile::fromUrl(QUrl::fromLocalFile(path));
    ASSERT_TRUE(a && b);
    // Attaching one file twice gives two unequal values, so equality cannot tell that a file is
    // already attached.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*a, *a);

    const AttachedFile copy = *a;
    EXPECT_EQ(qHash(copy), qHash(*a));
    // Each variant starts from a fresh copy of a and differs in one field, so a failure points to
    // the field left out of the comparison or the hash.
    const auto changed = [&](auto edit) {
        AttachedFile other = *a;
        edit(other);
        return other;
    };
    const AttachedFile variants[] = {
        changed([](AttachedFile &f) { f.id = QStringLiteral("X"); }),
        changed([](AttachedFile &f) { f.name = QStringLiteral("other.txt"); }),
        changed([](AttachedFile &f) { f.path = QStringLiteral("/other"); }),
        changed([](AttachedFile &f) { f.size += 1; }),
        changed([](AttachedFile &f) { f.mimeType = QStringLiteral("text/x"); }),
        changed([](AttachedFile &f) { f.addedAt = f.addedAt.addMSecs(1); }),
    };
    for (const AttachedFile &other : variants) {
        EXPECT_NE(other, *a);
        // A hash may collide in principle; differing values here show that the edited field feeds
        // into it.
        EXPECT_NE(qHash(other), qHash(*a));
    }
}

TEST_F(AttachedFileTest, JsonFormHasSixRequiredKeys)
{
    // The values are given by position, so this depends on the field order id, name, path, size,
    // mimeType, addedAt, which is also the key order in the JSON.
    const AttachedFile file{QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"), QStringLiteral("a.txt"),
                            QStringLiteral("/p/a.txt"), 42, QStringLiteral("text/plain"),
                            QDateTime::fromString(QStringLiteral("2025-03-01T14:05:09.123Z"), Qt::ISODateWithMs)};
    const QByteArray json = compactJson(encodeAttachedFile(file));
    EXPECT_EQ(json.toStdString(), R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"a.txt","path":"/p/a.txt",)"
                                  R"("size":42,"mimeType":"text/plain","addedAt":"2025-03-01T14:05:09.123Z"})");
    EXPECT_EQ(decodeAttachedFile(parseJson(json)), file);

    // Each round parses the full object again, so exactly one key is missing at a time.
    for (const char *key : {"id", "name", "path", "size", "mimeType", "addedAt"}) {
        Json missing = parseJson(json);
        missing.erase(key);
        EXPECT_THROW((void)decodeAttachedFile(missing), DecodingError) << key;
    }
    // A fractional size is refused and not rounded down to 4.
    Json fractional = parseJson(json);
    fractional["size"] = 4.5;
    EXPECT_THROW((void)decodeAttachedFile(fractional), DecodingError);
}

} // namespace
