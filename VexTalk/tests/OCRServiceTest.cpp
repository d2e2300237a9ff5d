// The text recogniser and both OCR services on images drawn at run time. Tesseract and
// other recognisers differ in detail, so words are compared in upper case and by containment.
#include "AwaitTask.h"
#include "OCRTestImages.h"

#include "Platform/Logger.h"
#include "Services/ImageOCRError.h"
#include "Services/ImageOCRService.h"
#include "Services/OCRService.h"
#include "Services/TesseractRecognizer.h"
#include "Services/TextRecognitionError.h"
#include "Utilities/TextUtilities.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Labels the log checks below look under: OCRService reports under the first, ImageOCRService
// under the second.
const QString kOcrLabel = QStringLiteral("com.morlenco.vextalk.ocr");
const QString kImageOcrLabel = QStringLiteral("com.morlenco.vextalk.image-ocr");

// Compares whole words, so "page" matches "Page" but not "pages". Order and extra words do not
// matter, and an empty word list gives true.
bool containsWords(const QString &text, const QStringList &words)
{
    const QStringList found = upperCaseWords(text);
    for (const QString &word : words) {
        if (!found.contains(word.toUpper()))
            return false;
    }
    return true;
}

// ASSERT_TRUE needs a void function and leaves only this helper, so the calling test goes on after
// a failed open. The bytes are on disk on return because the file closes when it leaves scope.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Each test gets a fresh folder, deleted with the fixture, and its own token, so a token cancelled
// in one test does not affect the next.
class OCRServiceTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return folder.filePath(name); }
    // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value.
    // QImage takes the file format from the suffix of the name.
    QString saved(const QImage &image, const QString &name) const
    {
        const QString file = path(name);
        EXPECT_TRUE(image.save(file)) << name.toStdString();
        return file;
    }

    QTemporaryDir folder;
    CancelToken token;
};

TEST_F(OCRServiceTest, TwoLinesComeBackAsTwoLinesWithNothingAfter)
{
    const QString file = saved(renderTextImage({QStringLiteral("Quick brown foxes"), QStringLiteral("Jumping over dogs")}), u"two.png"_qs);
    const QString text = awaitTask(OCRService::extractText(file, token));
    const QStringList lines = text.split(u'\n');
    // A trailing line break would make split return a third, empty entry, so the exact count also
    // proves that nothing follows the second line.
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    EXPECT_TRUE(containsWords(lines[0], {u"quick"_qs, u"brown"_qs, u"foxes"_qs})) << text.toStdString();
    EXPECT_TRUE(containsWords(lines[1], {u"jumping"_qs, u"over"_qs, u"dogs"_qs})) << text.toStdString();
    EXPECT_FALSE(lines[1].isEmpty());
}

TEST_F(OCRServiceTest, ABlankImageGivesNothingAndLogsZeroCharacters)
{
    // With no lines to draw, the helper still gives a plain 160 x 160 image, so this is a valid
    // picture without text and not a load failure.
    const QString file = saved(renderTextImage({}), u"blank.png"_qs);
    LogCapture capture;
    EXPECT_EQ(awaitTask(OCRService::extractText(file, token)), QString());
    EXPECT_TRUE(capture.contains(kOcrLabel, LogLevel::Info, QStringLiteral("Extracted 0 characters from image: ") + file));
}

TEST_F(OCRServiceTest, FilesThatAreNoImagesGiveNothingWithAWarning)
{
    writeBytes(path(u"notes.txt"_qs), "just some text\n");
    writeBytes(path(u"empty.png"_qs), "");
    // Only the first eight bytes look like a PNG; the filler after them cannot be decoded, so a
    // check of the file's beginning alone would let this one through.
    writeBytes(path(u"damaged.png"_qs), QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\x7f'));
    // The length 24 is passed because the literal starts with zero bytes and would otherwise count
    // as empty. It is split after \x18 because the following f is a hexadecimal digit and would be
    // read as part of the escape.
    writeBytes(path(u"damaged.heic"_qs), QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + QByteArray(200, '\x01'));
    const QImage sample = renderTextImage({u"CUT"_qs});
    ASSERT_TRUE(writeHeic(sample, path(u"whole.heic"_qs)));
    QFile whole(path(u"whole.heic"_qs));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // The first half of a valid HEIC file: its beginning is intact and the data ends too early.
    // size() is the size of the file on disk, so having read it to the end does not change the
    // result.
    writeBytes(path(u"cut.heic"_qs), whole.readAll().left(whole.size() / 2));

    // missing.png is never written, so the list covers an absent file besides the unreadable ones.
    // All of them must end in an empty result and a warning, not an exception.
    for (const QString &name : {u"missing.png"_qs, u"notes.txt"_qs, u"empty.png"_qs, u"damaged.png"_qs, u"damaged.heic"_qs, u"cut.heic"_qs}) {
        SCOPED_TRACE(name.toStdString());
        LogCapture capture;
        EXPECT_EQ(awaitTask(OCRService::extractText(path(name), token)), QString());
        EXPECT_TRUE(capture.contains(kOcrLabel, LogLevel::Warning, QStringLiteral("Failed to load image: ") + path(name)));
    }
}

TEST_F(OCRServiceTest, TextOnATransparentBackgroundIsFound)
{
    // Qt::transparent is black with zero alpha. If the alpha were simply dropped, black letters
    // would stand on a black background, so the text can only be found when the transparency is
    // taken into account.
    const QString file = saved(renderTextImage({QStringLiteral("Transparent backdrop")}, Qt::transparent), u"clear.png"_qs);
    EXPECT_TRUE(containsWords(awaitTask(OCRService::extractText(file, token)), {u"transparent"_qs, u"backdrop"_qs}));
}

TEST_F(OCRServiceTest, EveryImageFormatLoads)
{
    const QImage image = renderTextImage({QStringLiteral("Harbour lighthouse")});
    ASSERT_TRUE(writeHeic(image, path(u"photo.heic"_qs)));
    ASSERT_TRUE(image.save(path(u"source.png"_qs)));
    // Qt writes no GIF; ImageMagick (from the set-up script) does.
    ASSERT_EQ(QProcess::execute(u"convert"_qs, {path(u"source.png"_qs), path(u"anim.gif"_qs)}), 0);
    // The format is given explicitly from the lower-cased suffix, so CAPITALS.PNG is written as
    // "png" and the test depends only on how the service reads an upper-case name.
    for (const QString &name : {u"a.jpg"_qs, u"b.jpeg"_qs, u"c.tiff"_qs, u"d.webp"_qs, u"CAPITALS.PNG"_qs})
        ASSERT_TRUE(image.save(path(name), QFileInfo(name).suffix().toLower().toLatin1().constData())) << name.toStdString();

    for (const QString &name : {u"a.jpg"_qs, u"b.jpeg"_qs, u"anim.gif"_qs, u"c.tiff"_qs, u"d.webp"_qs, u"photo.heic"_qs, u"CAPITALS.PNG"_qs}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(containsWords(awaitTask(OCRService::extractText(path(name), token)), {u"harbour"_qs, u"lighthouse"_qs}));
    }
}

TEST_F(OCRServiceTest, ABitmapIsLoggedUnderItsLabel)
{
    LogCapture capture;
    // This overload takes an image instead of a path; the label stands where the path would be in
    // the log message.
    const QString text = awaitTask(OCRService::extractText(renderTextImage({QStringLiteral("Scanned page")}), u"PDF page 3"_qs, token));
    EXPECT_TRUE(containsWords(text, {u"scanned"_qs, u"page"_qs}));
    // The expected count comes from the text just returned, since engines may differ by a
    // character. It counts graphemes, not UTF-16 units, so a letter with a combining accent is
    // one.
    EXPECT_TRUE(capture.contains(kOcrLabel, LogLevel::Info,
                                 QStringLiteral("Extracted %1 characters from image: PDF page 3").arg(graphemeCount(text))));
}

TEST_F(OCRServiceTest, CancellingEndsTheWaitAtOnce)
{
    const QString file = saved(renderTextImage({QStringLiteral("Never read")}), u"cancel.png"_qs);
    // Cancelled before the call, so the outcome does not depend on how fast recognition runs.
    token.cancel(CancelReason::UserStop);
    EXPECT_THROW(awaitTask(OCRService::extractText(file, token)), CancelledError);
}

TEST(TesseractRecognizer, MissingLanguageDataIsAClearError)
{
    QTemporaryDir empty;
    // Built outside the try block: construction must succeed even without language data, and the
    // error is expected from recognize.
    const TesseractRecognizer recognizer(empty.path());
    try {
        (void)recognizer.recognize(renderTextImage({u"text"_qs}), RecognitionLevel::Accurate);
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below is not entered.
        FAIL() << "no error";
    } catch (const TextRecognitionError &error) {
        EXPECT_TRUE(error.description().contains(u"eng.traineddata"_qs)) << error.description().toStdString();
        EXPECT_TRUE(error.description().contains(empty.path())) << error.description().toStdString();
    }
}

TEST(TesseractRecognizer, BothLevelsFindTheWordsAndAgreeOnLines)
{
    const QImage image = renderTextImage({QStringLiteral("First sample line"), QStringLiteral("Second sample line")});
    const TesseractRecognizer recognizer;
    // Both levels must split the image into the same two lines; only the effort spent on
    // recognition may differ.
    for (const RecognitionLevel level : {RecognitionLevel::Accurate, RecognitionLevel::Fast}) {
        const RecognizedText text = recognizer.recognize(image, level);
        EXPECT_FALSE(text.runError);
        ASSERT_EQ(text.lines.size(), 2) << text.lines.join(u'|').toStdString();
        EXPECT_TRUE(containsWords(text.lines[0], {u"first"_qs, u"sample"_qs, u"line"_qs}));
        EXPECT_TRUE(containsWords(text.lines[1], {u"second"_qs, u"sample"_qs, u"line"_qs}));
    }
}

// Stands in for the engine with a fixed result or error.
class FixedRecognizer : public TextRecognizer {
public:
    // With throwing set, the result is ignored and recognize raises an error instead.
    explicit FixedRecognizer(RecognizedText result, bool throwing = false) : m_result(std::move(result)), m_throwing(throwing) {}
    RecognizedText recognize(const QImage &, RecognitionLevel level) const override
    {
        // This class is only used through ImageOCRService, so the check pins that service to the
        // fast level.
        EXPECT_EQ(level, RecognitionLevel::Fast);
        if (m_throwing)
            throw TextRecognitionError(u"no engine"_qs);
        return m_result;
    }

private:
    RecognizedText m_result;
    bool m_throwing;
};

TEST_F(OCRServiceTest, PastedImagesThatCannotBeLoadedThrowFailedToLoadImage)
{
    writeBytes(path(u"notes.txt"_qs), "plain text");
    const ImageOCRService service(TesseractRecognizer::shared());
    // Covers a file that is no image, a path that does not exist and a URL that is not a local
    // file; all three must give the same error kind.
    for (const QUrl &url : {QUrl::fromLocalFile(path(u"notes.txt"_qs)), QUrl::fromLocalFile(path(u"missing.png"_qs)),
                            QUrl(u"https://example.invalid/a.png"_qs)}) {
        SCOPED_TRACE(url.toString().toStdString());
        try {
            (void)awaitTask(service.extractText(url, token));
            // ADD_FAILURE lets the loop go on to the remaining URLs, where FAIL would end the
            // test.
            ADD_FAILURE() << "no error";
        } catch (const ImageOCRError &error) {
            EXPECT_EQ(error.kind(), ImageOCRError::Kind::FailedToLoadImage);
            EXPECT_EQ(error.description(), u"Could not load image file"_qs);
        }
    }
}

TEST_F(OCRServiceTest, APastedScreenshotGivesItsLinesTrimmedAndJoined)
{
    const ImageOCRService service(TesseractRecognizer::shared());
    const QString file = saved(renderTextImage({QStringLiteral("alpha beta"), QStringLiteral("gamma delta"), QStringLiteral("epsilon zeta")}),
                               u"three.png"_qs);
    const QString text = awaitTask(service.extractText(QUrl::fromLocalFile(file), token));
    const QStringList lines = text.split(u'\n');
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(containsWords(lines[0], {u"alpha"_qs, u"beta"_qs}));
    EXPECT_TRUE(containsWords(lines[1], {u"gamma"_qs, u"delta"_qs}));
    EXPECT_TRUE(containsWords(lines[2], {u"epsilon"_qs, u"zeta"_qs}));
    EXPECT_EQ(text, text.trimmed());
    // containsWords splits at any character that is not a letter or digit, so it would accept
    // "alpha_beta"; this asks for a real space between the words.
    for (const QString &line : lines)
        EXPECT_TRUE(line.contains(u' ')) << line.toStdString();

    const QString blank = saved(renderTextImage({}), u"blank.png"_qs);
    // No text is a normal result here: an empty string, not an exception.
    EXPECT_EQ(awaitTask(service.extractText(QUrl::fromLocalFile(blank), token)), QString());
}

TEST_F(OCRServiceTest, PastedImageResultsFromTheRecognizer)
{
    const QString file = saved(renderTextImage({u"x"_qs}), u"x.png"_qs);
    struct Case {
        const char *name;
        RecognizedText result;
        QString expected;
        bool loggedError;
    };
    // In the first case the lines are joined with a line break and the two blanks at each end go,
    // while the double blank inside "first  line" stays. An error reported in the result gives
    // empty text and a log entry.
    const Case cases[] = {
        {"outer blanks trimmed, inner kept", {{u"  first  line"_qs, u"second line  "_qs}, std::nullopt}, u"first  line\nsecond line"_qs, false},
        {"no lines", {{}, std::nullopt}, QString(), false},
        {"reported error", {{}, u"engine stalled"_qs}, QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        const ImageOCRService service(std::make_shared<FixedRecognizer>(c.result));
        EXPECT_EQ(awaitTask(service.extractText(QUrl::fromLocalFile(file), token)), c.expected);
        // Comparing with the flag also proves that the cases without an error log none.
        EXPECT_EQ(capture.contains(kImageOcrLabel, LogLevel::Error, u"Text recognition error: engine stalled"_qs), c.loggedError);
    }
    // Unlike an error reported in the result, an exception from the recognizer passes through to
    // the caller with its type unchanged.
    const ImageOCRService failing(std::make_shared<FixedRecognizer>(RecognizedText{}, true));
    EXPECT_THROW((void)awaitTask(failing.extractText(QUrl::fromLocalFile(file), token)), TextRecognitionError);
}

TEST(ImageOCRError, Descriptions)
{
    // The reason is appended to a fixed prefix, whereas the load error has a fixed text without
    // details.
    EXPECT_EQ(ImageOCRError::textRecognitionFailed(u"busy"_qs).description(), u"Text recognition failed: busy"_qs);
    EXPECT_EQ(ImageOCRError::textRecognitionFailed(u"busy"_qs).kind(), ImageOCRError::Kind::TextRecognitionFailed);
    EXPECT_EQ(ImageOCRError::failedToLoadImage().description(), u"Could not load image file"_qs);
}

} // namespace
