// PDF and Word text on files written by the tests. Recognised text is compared by its words
// (the recogniser is not the platform's), the structure around it exactly.
#include "AwaitTask.h"
#include "DocumentFixtures.h"
#include "OCRTestImages.h"

#include "Platform/Logger.h"
#include "Services/DocumentExtractorService.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The tests write PDF and DOCX files into a temporary folder, run the extractor on them and check
// the returned text together with the log. The log matters because it tells which road was taken:
// text layer or recognition for PDF, parsed or manual extraction for Word. The fixture therefore
// sets the log level before each test and puts it back afterwards. Two tests run the extraction in
// a program of its own, so that a limit on memory applies to that process and not to the test.
const QString kLabel = u"com.morlenco.vextalk.document-extractor"_s;

class DocumentExtractorTest : public ::testing::Test {
protected:
    // The Debug level is needed because the DOCX character counts are logged at that level; with
    // plain "info" the checks in WordTextOnBothRoads would find nothing.
    void SetUp() override { ASSERT_TRUE(Logger::configure(u"info,"_s + kLabel + u"=debug"_s)); }
    void TearDown() override { Logger::configure(u"info"_s); }

    QString path(const QString &name) const { return folder.filePath(name); }
    QString pdf(const QStringList &pages)
    {
        // Each call writes the same text.pdf, so a test that needs two PDFs at once has to name
        // its own files.
        const QString file = path(u"text.pdf"_s);
        EXPECT_TRUE(writeTextPdf(file, pages));
        return file;
    }
    QString extractPdf(const QString &file) { return awaitTask(DocumentExtractorService::extractTextFromPDF(file, token)); }
    // The text may be a mere fragment of the record, as "OCR total: " is, which lets a test leave
    // out counts that depend on the recogniser.
    bool logged(LogLevel level, const QString &text) const { return capture.contains(kLabel, level, text); }

    QTemporaryDir folder;
    CancelToken token;
    LogCapture capture;
};

TEST_F(DocumentExtractorTest, TextLayerOfFiftyOneCharactersComesBackWithoutFooter)
{
    const QString text = u"Fifty one characters of text layer are right here.."_s;
    // Together with the next test this pins the limit: 51 characters are enough for the text
    // layer, 50 are not. The size is asserted so that an edit of the sentence cannot silently move
    // the test off the limit.
    ASSERT_EQ(text.size(), 51);
    EXPECT_EQ(extractPdf(pdf({text})), text);
    EXPECT_TRUE(logged(LogLevel::Info, u"PDF text layer extracted 51 characters from PDF"_s));
    EXPECT_TRUE(logged(LogLevel::Info, u"Extracting text from PDF with 1 pages: "_s + path(u"text.pdf"_s)));
}

TEST_F(DocumentExtractorTest, TextLayerOfFiftyCharactersTakesTheRecognitionRoad)
{
    const QString text = u"Fifty characters of text layer are right here....."_s;
    ASSERT_EQ(text.size(), 50);
    const QString file = pdf({text});
    // The returned text is ignored, since what the recogniser reads may vary; the log alone shows
    // the road taken.
    extractPdf(file);
    EXPECT_TRUE(logged(LogLevel::Info, u"PDF text layer found little/no text, falling back to OCR for: "_s + file));
    EXPECT_TRUE(logged(LogLevel::Info, u"OCR total: "_s));
}

TEST_F(DocumentExtractorTest, PageTextsRunTogetherAndGetTheFooter)
{
    // The pages hold 47 and 46 characters, each below the limit of 51, but 93 together. That the
    // text layer is used shows that the limit applies to the document and not to a page.
    const QString text = extractPdf(pdf({u"The opening page of this report ends with alpha"_s,
                                         u"beta starts the second page of the same report"_s}));
    EXPECT_TRUE(text.endsWith(u"\n\n--- 2 pages ---"_s)) << text.toStdString();
    // Nothing is put between pages: "alpha" ends the first, "beta" starts the second, and the
    // result reads "alphabeta".
    EXPECT_TRUE(text.contains(u"alphabeta"_s)) << text.toStdString();
    EXPECT_TRUE(text.startsWith(u"The opening page of this report ends with alphabeta starts"_s)) << text.toStdString();
}

TEST_F(DocumentExtractorTest, ScannedPagesGetMarkersAfterTheirTextAndNoneForABlankPage)
{
    const QString file = path(u"scan.pdf"_s);
    ASSERT_TRUE(writeImagePdf(file, {renderTextImage({u"Penguins migrate south"_s}), renderTextImage({}),
                                     renderTextImage({u"Llamas count annually"_s})},
                              {300, 100}));
    const QString text = extractPdf(file);
    const qsizetype first = text.indexOf(u"\n\n--- Page 1 (OCR) ---\n\n"_s);
    // An index above 0 means both that the marker was found (-1 if not) and that recognised text
    // stands in front of it.
    ASSERT_GT(first, 0) << text.toStdString();
    EXPECT_TRUE(upperCaseWords(text.left(first)).contains(u"PENGUINS"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"Page 2"_s));
    // The first marker is followed by two newlines, the last one by nothing, so the end of the
    // text is trimmed.
    EXPECT_TRUE(text.endsWith(u"\n\n--- Page 3 (OCR) ---"_s)) << text.toStdString();
    EXPECT_TRUE(upperCaseWords(text).contains(u"LLAMAS"_s)) << text.toStdString();
    // The "--- N pages ---" footer belongs to the text layer road and must not appear here.
    EXPECT_FALSE(text.contains(u"pages ---"_s));
    EXPECT_TRUE(logged(LogLevel::Info, u"OCR extracted 0 characters from page 2"_s));
    EXPECT_TRUE(logged(LogLevel::Info, u" characters from 3 pages"_s));
}

TEST_F(DocumentExtractorTest, FilesWithoutPagesOrNotPdfGiveNothing)
{
    // A PDF that opens but has no pages takes the recognition road and ends with 0 pages, whereas
    // the broken files below already fail at opening, with an error in the log.
    const QString empty = path(u"empty.pdf"_s);
    ASSERT_TRUE(writeEmptyPdf(empty));
    EXPECT_EQ(extractPdf(empty), QString());
    EXPECT_TRUE(logged(LogLevel::Info, u"OCR total: 0 characters from 0 pages"_s));

    const struct {
        const char *name;
        QByteArray bytes;
    } broken[] = {{"notes.pdf", "just some notes\n"},
                  {"cut.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R"},
                  {"nothing.pdf", ""}};
    for (const auto &item : broken) {
        const QString file = path(QString::fromLatin1(item.name));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(item.bytes);
        // Closing writes out Qt's buffer; without it the extractor could see a shorter file.
        out.close();
        // A null and an empty QString compare equal, so this accepts either.
        EXPECT_EQ(extractPdf(file), QString()) << item.name;
        EXPECT_TRUE(logged(LogLevel::Error, u"Could not open PDF: "_s + file)) << item.name;
    }
    EXPECT_EQ(extractPdf(path(u"missing.pdf"_s)), QString());
    EXPECT_TRUE(logged(LogLevel::Error, u"Could not open PDF: "_s + path(u"missing.pdf"_s)));
}

// The first paragraph also holds what must stay out of the text: a tab stop in the paragraph
// settings, which uses the same element name as a real tab, deleted text and a field instruction.
const QByteArray kTwoParagraphs =
    "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
    "<w:r><w:t>Hello</w:t></w:r><w:r><w:tab/><w:t>there</w:t><w:br/><w:t>again</w:t></w:r>"
    "<w:r><w:delText>gone</w:delText><w:instrText> PAGE </w:instrText></w:r></w:p>"
    "<w:p><w:r><w:t xml:space=\"preserve\">World</w:t></w:r><w:r><w:t>A&amp;B</w:t></w:r></w:p>";

TEST_F(DocumentExtractorTest, WordTextOnBothRoads)
{
    // In the first case the parser turns tabs, breaks and paragraph ends into characters, giving
    // 26. The added open paragraph in the second makes the XML malformed; the manual road then
    // keeps only the text runs and leaves "&amp;" undecoded, giving 27. Text of nothing but white
    // space comes back as it is.
    const struct {
        const char *name;
        QByteArray xml;
        QString text;
        QString log;
    } cases[] = {
        {"parsed", wordDocumentXml(kTwoParagraphs), u"Hello\tthere\nagain\nWorldA&B"_s, u"Extracted 26 characters from DOCX: "_s},
        {"unclosed", wordDocumentXml(kTwoParagraphs + "<w:p>"), u"HellothereagainWorldA&amp;B"_s,
         u"Manually extracted 27 characters from DOCX"_s},
        {"white space", wordDocumentXml("<w:p><w:r><w:t xml:space=\"preserve\">  </w:t></w:r></w:p>"), u"  "_s,
         u"Extracted 2 characters"_s},
    };
    for (const auto &item : cases) {
        // Without this a log line of an earlier case could satisfy the check of a later one.
        capture.clear();
        const QString file = path(u"doc.docx"_s);
        ASSERT_TRUE(writeDocx(file, item.xml));
        EXPECT_EQ(DocumentExtractorService::extractTextFromDOCX(file), item.text) << item.name;
        EXPECT_TRUE(logged(LogLevel::Debug, item.log)) << item.name;
    }
}

TEST_F(DocumentExtractorTest, WordFilesWithoutReadableTextGiveNothing)
{
    // The two warnings tell the stages apart: the first is for files that are no zip at all, the
    // second for a proper zip whose document.xml is absent or is not valid UTF-8, as with the
    // bytes FF FE.
    const QString unzip = u"Failed to unzip DOCX file"_s;
    const QString unread = u"Could not read document.xml from DOCX"_s;
    const struct {
        const char *name;
        QList<std::pair<QString, QByteArray>> entries;  // empty: the bytes below as the file
        QByteArray bytes;
        QString warning;
    } cases[] = {
        {"not a zip", {}, "PK\x03\x04 but not really a zip", unzip},
        {"old Word file", {}, QByteArray("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + QByteArray(512, '\0'), unzip},
        {"no document.xml", {{u"word/styles.xml"_s, "<w:styles/>"}}, {}, unread},
        {"not UTF-8", {{u"word/document.xml"_s, wordDocumentXml("<w:p><w:r><w:t>\xff\xfe</w:t></w:r></w:p>")}}, {}, unread},
    };
    const QString file = path(u"bad.docx"_s);
    for (const auto &item : cases) {
        capture.clear();
        QFile::remove(file);
        if (item.entries.isEmpty()) {
            // The file is closed by the destructor at the end of this branch, before the
            // extraction below reads it.
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(item.bytes);
        } else {
            ASSERT_TRUE(writeZip(file, item.entries));
        }
        EXPECT_EQ(DocumentExtractorService::extractTextFromDOCX(file), QString()) << item.name;
        EXPECT_TRUE(logged(LogLevel::Warning, item.warning)) << item.name;
    }
}

TEST_F(DocumentExtractorTest, NothingIsLeftInTheTemporaryFolder)
{
    // A temporary folder of this test's own: other tests running at the same time use the shared one.
    QTemporaryDir own;
    ASSERT_TRUE(own.isValid());
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(own.path()));
    // A failed ASSERT returns from the test early, so the variable is put back by a guard. A null
    // value means it was not set before, which differs from set but empty.
    const auto restore = qScopeGuard([&] {
        if (previous.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previous);
    });
    const QDir temporary(QDir::tempPath());
    // Makes sure the redirection took effect; otherwise the comparison below would watch the wrong
    // folder.
    ASSERT_EQ(temporary.absolutePath(), QDir(own.path()).absolutePath());
    const QStringList before = temporary.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The document lies in the fixture's folder, created before TMPDIR was changed, so it does not
    // show up in the listing.
    const QString file = path(u"doc.docx"_s);
    ASSERT_TRUE(writeDocx(file, wordDocumentXml(kTwoParagraphs)));
    EXPECT_FALSE(DocumentExtractorService::extractTextFromDOCX(file).isEmpty());
    // The stray "<" breaks the XML, so the manual road is also checked for leftovers.
    ASSERT_TRUE(writeDocx(file, wordDocumentXml(kTwoParagraphs + "<")));
    EXPECT_FALSE(DocumentExtractorService::extractTextFromDOCX(file).isEmpty());
    EXPECT_EQ(temporary.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

// Runs the extraction program under an address-space limit; its standard error and status.
struct LimitedRun {
    // The exit code, or -1 if the program crashed or was killed.
    int status;
    QString errors;
    QString output;
};

LimitedRun extractUnderLimit(int limitMiB, const QString &kind, const QString &file)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The callers look for log records on standard error, and those are logged at Info level or
    // above.
    environment.insert(u"VEXTALK_LOG"_s, u"info"_s);
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(VEXTALK_EXTRACT_DOCUMENT), {QString::number(limitMiB), kind, file});
    process.waitForFinished(120'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError()), QString::fromUtf8(process.readAllStandardOutput())};
}

TEST_F(DocumentExtractorTest, AHugeDocumentXmlIsRefusedWithinLittleMemory)
{
    const QString file = path(u"bomb.docx"_s);
    // One GiB of zeros shrinks to under 4 MiB in the zip but is twice the 512 MiB limit once
    // unpacked, so reading the whole entry could not succeed.
    ASSERT_TRUE(writeZerosZip(file, u"word/document.xml"_s, 1LL << 30));
    EXPECT_LT(QFileInfo(file).size(), 4 << 20);
    const LimitedRun run = extractUnderLimit(512, u"docx"_s, file);
    EXPECT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_EQ(run.output.trimmed(), u"0"_s);
    EXPECT_TRUE(run.errors.contains(u"Could not read document.xml from DOCX"_s)) << run.errors.toStdString();
}

TEST_F(DocumentExtractorTest, AHugePageIsRenderedWithinTheSizeLimits)
{
    const QString file = path(u"huge.pdf"_s);
    // 14400 points are 200 inches, hence 28800 pixels a side at 144 dpi, about 829 million in all.
    // At four bytes each that would be over 3 GB, beyond the 2048 MiB limit; 7071 x 7071 stays
    // just below 50 million pixels.
    ASSERT_TRUE(writeImagePdf(file, {renderTextImage({})}, {14400, 14400}));
    const LimitedRun run = extractUnderLimit(2048, u"pdf"_s, file);
    EXPECT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(u"Page 1 is 28800x28800 pixels at 144 dpi; rendering it at 7071x7071 pixels"_s))
        << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(u"OCR total: 0 characters from 1 pages"_s)) << run.errors.toStdString();
}

} // namespace
