// The folder indexer's walk, image and document passes and sidecars. Most runs use a stand-in
// for the recognition engine that reads "text:<words>" image files (and throws for "fail"),
// with a runner whose program is missing, so only the preparation is looked at; the walk and
// the end-to-end runs use the real engine and the real search program.
#include "AwaitTask.h"
#include "DocumentFixtures.h"
#include "OCRTestImages.h"
#include "ProcessGroups.h"
#include "Services/VexdigTestSupport.h"

#include "Models/IndexingManifest.h"
#include "Platform/CancelledError.h"
#include "Platform/Logger.h"
#include "Services/DocumentIndexer.h"
#include "Services/TextRecognitionError.h"
#include "Services/VexdigService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Phase = IndexingProgress::Phase;

namespace {

// The tests fill small folders with images, PDFs and Word files, run the indexer over them and
// check the progress records, the sidecar text files, the manifest and the log. In the first
// fixture prepare() goes through the image and document passes and then ends in a ServiceError,
// because the search program does not exist; what the passes wrote stays behind to be looked at.
// Many tests call it again after a change, since the manifest and the sidecars carry the state
// from run to run. The second fixture goes on into the real search program and queries the result.
const QString kLabel = u"com.morlenco.vextalk.indexer"_s;

QByteArray readBytes(const QString &path)
{
    // A file that cannot be opened reads as empty, so tests that care whether a file is there ask
    // QFileInfo instead.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The path is taken by value so that the coroutine owns a copy for as long as it runs. The first
// five bytes, "text:", are cut off: "text:alpha" gives "alpha", and a bare "text:" gives an empty
// string, which stands for a blank image.
QCoro::Task<QString> standInText(QString path, CancelToken)
{
    const QByteArray bytes = readBytes(path);
    if (bytes == "fail")
        throw TextRecognitionError(u"engine stand-in refused "_s + path);
    co_return QString::fromUtf8(bytes.mid(5));
}

bool isRegularFile(const QString &path)
{
    // isFile() follows links and is also true for a link to a file, hence the second condition.
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

class DocumentIndexerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The indexed folder is one level below the temporary root, so that tests can place files
        // outside it that are still removed at the end.
        folder = QDir(root.path()).filePath(u"work"_s);
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    QString path(const QString &relative) const { return folder + u'/' + relative; }
    void write(const QString &relative, const QByteArray &bytes) const { VexdigTest::writeFile(path(relative), bytes); }
    void writeImage(const QString &relative, const QString &text) const { write(relative, "text:" + text.toUtf8()); }

    // A run through both passes; the runner fails for want of a program.
    QList<IndexingProgress> prepare(bool force = false, DocumentIndexer::ImageTextReader reader = standInText)
    {
        // The program does not exist, so the run has to fail once the passes are over.
        VexdigService missing(u"/nonexistent/vexdig"_s, QStringList());
        DocumentIndexer indexer(&missing, std::move(reader));
        QList<IndexingProgress> records;
        // The records arrive through the callback, so they are kept even though the run throws and
        // returns no result.
        EXPECT_THROW(awaitTask(indexer.indexFolder(folder, force, [&](const IndexingProgress &p) { records.append(p); }, token)),
                     VexdigService::ServiceError);
        return records;
    }
    static QStringList messages(const QList<IndexingProgress> &records, Phase phase)
    {
        QStringList texts;
        for (const IndexingProgress &record : records) {
            if (record.phase == phase)
                texts.append(record.message);
        }
        return texts;
    }
    // Every sidecar below the folder, relative, sorted.
    QStringList sidecars() const
    {
        QStringList found;
        // Hidden entries are listed too, so a sidecar written by mistake into .git or next to a
        // hidden image is noticed. Linked folders are not entered.
        QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString file = walk.next();
            // Every .txt counts except names ending in notes.txt, including one the test wrote
            // itself, such as x.docx.txt in the document pass test.
            if (file.endsWith(u".txt"_s) && !file.endsWith(u"notes.txt"_s))
                found.append(file.mid(folder.size() + 1));
        }
        // The iterator promises no order, and the tests compare with sorted lists.
        found.sort();
        return found;
    }

    QTemporaryDir root;
    QString folder;
    CancelToken token;
    LogCapture capture;
};

TEST_F(DocumentIndexerTest, TheWalkSkipsHiddenAndExcludedEntriesBelowTheFolderOnly)
{
    // y.tif is passed over for its ending, although it holds the same picture as the others; the
    // rest are skipped for a hidden name or for a folder on their path.
    const QStringList skipped = {u".hidden.png"_s, u"node_modules/p/logo.png"_s, u"src/.venv/icon.png"_s, u".git/x.png"_s,
                                 u"y.tif"_s};
    // Upper and lower case in the ending make no difference. A hidden image directly in the folder
    // is skipped, but assets/.x.png in a subfolder is kept, and folder names such as builds count
    // as ordinary ones.
    const QStringList kept = {u"a.png"_s, u"photo.PNG"_s, u"x.Jpeg"_s, u"assets/.x.png"_s, u"outline/logo.png"_s, u"builds/z.png"_s};
    const QImage image = renderTextImage({u"Penguin migration"_s});
    // The second base has "build" in its own path. Both must give the same sidecars, as names
    // above the indexed folder must not exclude what is in it.
    for (const QString &base : {QDir(root.path()).filePath(u"plain"_s), QDir(root.path()).filePath(u"build/site"_s)}) {
        folder = base;
        for (const QString &relative : skipped + kept) {
            QDir().mkpath(QFileInfo(path(relative)).path());
            // The format is named, because otherwise Qt would choose it by the ending of the file
            // name.
            ASSERT_TRUE(image.save(path(relative), "PNG"));
        }
        prepare(false, {});
        QStringList expected;
        // The ending is added to the full name, as in photo.PNG.ocr.txt, so images that differ
        // only in their ending do not share a sidecar.
        for (const QString &relative : kept)
            expected.append(relative + u".ocr.txt"_s);
        expected.sort();
        EXPECT_EQ(sidecars(), expected) << base.toStdString();
        EXPECT_TRUE(upperCaseWords(QString::fromUtf8(readBytes(path(u"a.png.ocr.txt"_s)))).contains(u"PENGUIN"_s));
    }
    // These paths do not have to exist: the answer comes from the names in the path. The last one
    // shows that a final "out" without anything below it does not count.
    EXPECT_TRUE(DocumentIndexer::isInExcludedDirectory(u"/a/.build/x"_s));
    EXPECT_TRUE(DocumentIndexer::isInExcludedDirectory(u"/a/..git/x"_s));
    EXPECT_FALSE(DocumentIndexer::isInExcludedDirectory(u"/a/out"_s));
}

TEST_F(DocumentIndexerTest, ASecondRunSkipsEverythingAndKeepsTheManifestBytes)
{
    for (const char *name : {"a.png", "b.jpg", "c.gif", "d.webp", "e.tiff"})
        writeImage(QString::fromLatin1(name), u"words of "_s + QString::fromLatin1(name));
    // The blank image yields no text and no sidecar but is still recorded, which is why the second
    // run counts 6 images as indexed and not 5.
    writeImage(u"blank.heic"_s, QString());
    prepare();
    const QByteArray manifestBytes = readBytes(manifestPath(folder));
    const QList<IndexingProgress> second = prepare();
    EXPECT_EQ(messages(second, Phase::imageOCR), QStringList{u"✅ 6 images already indexed"_s});
    // Equal bytes mean that a run with nothing to do does not even renew the updatedAt date.
    EXPECT_EQ(readBytes(manifestPath(folder)), manifestBytes);

    const nlohmann::json manifest = nlohmann::json::parse(manifestBytes.toStdString());
    EXPECT_EQ(manifest["version"], 1);
    // Dates are in UTC with whole seconds and a final Z; only the form is checked, as the values
    // depend on the clock.
    const QRegularExpression date(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"_s);
    std::vector<std::string> keys;
    for (const auto &[key, value] : manifest.items())
        keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(manifest["files"].size(), 6U);
    for (const auto &[key, entry] : manifest["files"].items()) {
        const QString file = QString::fromStdString(key);
        EXPECT_EQ(entry["filePath"], key);
        // The hash is the SHA-256 of the image file itself, in hex, not of the text read from it.
        EXPECT_EQ(QString::fromStdString(entry["contentHash"].get<std::string>()),
                  QString::fromLatin1(QCryptographicHash::hash(readBytes(file), QCryptographicHash::Sha256).toHex()));
        for (const char *field : {"lastModified", "indexedAt"})
            EXPECT_TRUE(date.match(QString::fromStdString(entry[field].get<std::string>())).hasMatch()) << field;
        // An image without text has no such field at all, rather than an empty one.
        EXPECT_EQ(entry.contains("extractedTextPath"), !file.endsWith(u"blank.heic"_s)) << key;
        std::vector<std::string> entryKeys;
        for (const auto &[name, value] : entry.items())
            entryKeys.push_back(name);
        EXPECT_TRUE(std::is_sorted(entryKeys.begin(), entryKeys.end()));
    }
    for (const char *field : {"createdAt", "updatedAt"})
        EXPECT_TRUE(date.match(QString::fromStdString(manifest[field].get<std::string>())).hasMatch()) << field;
}

TEST_F(DocumentIndexerTest, FailedImagesAreCountedAndTriedAgain)
{
    writeImage(u"old1.png"_s, u"kept one"_s);
    writeImage(u"old2.png"_s, u"kept two"_s);
    prepare();
    writeImage(u"new1.png"_s, u"fresh one"_s);
    write(u"new2.png"_s, "fail");
    writeImage(u"new3.png"_s, u"fresh three"_s);
    const QStringList sent = messages(prepare(), Phase::imageOCR);
    // One opening record, three for the images and one at the end.
    ASSERT_EQ(sent.size(), 5) << sent.join(u'|').toStdString();
    EXPECT_EQ(sent[0], u"🖼️  Processing 3 images (skipping 2 unchanged)"_s);
    // The counter runs 1, 2, 3, but the test leaves open which image comes under which number, so
    // the names are collected and sorted.
    QStringList names;
    for (int k = 1; k <= 3; ++k) {
        const QString prefix = u"🖼️  OCR %1/3: "_s.arg(k);
        EXPECT_TRUE(sent[k].startsWith(prefix)) << sent[k].toStdString();
        names.append(sent[k].mid(prefix.size()));
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{u"new1.png"_s, u"new2.png"_s, u"new3.png"_s}));
    // The failed image is included in the 3 processed and named again as failed.
    EXPECT_EQ(sent[4], u"✅ Processed 3 images (skipped 2, 1 failed)"_s);
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, u"Image preprocessing complete: 3 processed, 2 skipped, 1 failed"_s));
    // The failed image was not recorded, so it alone is tried again, while the 4 skipped are the
    // two old images and the two new ones that worked.
    EXPECT_EQ(messages(prepare(), Phase::imageOCR).value(0), u"🖼️  Processing 1 images (skipping 4 unchanged)"_s);
}

TEST_F(DocumentIndexerTest, StaleSidecarsGoAndMissingOnesComeBack)
{
    // This file stands for something that is not the indexer's; no run may delete or change it.
    const QString outside = QDir(root.path()).filePath(u"outside.txt"_s);
    VexdigTest::writeFile(outside, "keep me");
    // Each case makes a change between two runs and then checks what the second made of it. With a
    // deleted sidecar the image itself is unchanged, so its hash alone is no reason to skip it:
    // the sidecar has to be there as well.
    const struct {
        const char *name;
        bool force;
        std::function<void(DocumentIndexerTest &)> change;
        std::function<void(DocumentIndexerTest &)> check;
    } cases[] = {
        {"deleted image", false, [](DocumentIndexerTest &t) { QFile::remove(t.path(u"a.png"_s)); },
         [](DocumentIndexerTest &t) {
             EXPECT_FALSE(QFileInfo::exists(t.path(u"a.png.ocr.txt"_s)));
             EXPECT_FALSE(IndexingManifest::load(t.folder).files.contains(t.path(u"a.png"_s)));
             EXPECT_TRUE(t.capture.contains(kLabel, LogLevel::Info, u"Pruned 1 deleted files from manifest"_s));
         }},
        {"deleted image, forced run", true, [](DocumentIndexerTest &t) { QFile::remove(t.path(u"a.png"_s)); },
         [](DocumentIndexerTest &t) {
             // The forced run clears the manifest, but the sidecar of the deleted image must go
             // all the same, so the old entries still have to be used before they are lost.
             EXPECT_FALSE(QFileInfo::exists(t.path(u"a.png.ocr.txt"_s)));
             EXPECT_TRUE(t.capture.contains(kLabel, LogLevel::Info, u"Cleared manifest for force re-index"_s));
         }},
        {"image made blank", false, [](DocumentIndexerTest &t) { t.writeImage(u"a.png"_s, QString()); },
         [](DocumentIndexerTest &t) {
             // The old text must not outlive the picture it came from, or searches would go on
             // finding it.
             EXPECT_FALSE(QFileInfo::exists(t.path(u"a.png.ocr.txt"_s)));
             EXPECT_EQ(IndexingManifest::load(t.folder).files.value(t.path(u"a.png"_s)).extractedTextPath, std::nullopt);
         }},
        {"sidecar deleted", false, [](DocumentIndexerTest &t) { QFile::remove(t.path(u"a.png.ocr.txt"_s)); },
         [](DocumentIndexerTest &t) { EXPECT_EQ(readBytes(t.path(u"a.png.ocr.txt"_s)), "alpha words"); }},
        {"forged entry", false,
         [outside](DocumentIndexerTest &t) {
             // The entries name images that are not there and give a file outside the folder as
             // their sidecar. Pruning them must not remove that file, although the manifest says
             // it belongs to them.
             IndexingManifest manifest = IndexingManifest::load(t.folder);
             manifest.recordProcessed(t.path(u"gone.png"_s), QString(64, u'0'), outside);
             manifest.recordProcessed(t.path(u"../outside"_s), QString(64, u'0'), outside);
             manifest.save(t.folder);
         },
         [outside](DocumentIndexerTest &) { EXPECT_EQ(readBytes(outside), "keep me"); }},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        // Each case starts from an empty folder, so neither a manifest nor a sidecar of the case
        // before plays a part.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        writeImage(u"a.png"_s, u"alpha words"_s);
        writeImage(u"b.png"_s, u"beta words"_s);
        prepare();
        // Without a sidecar from the first run, the later check that it has gone would prove
        // nothing.
        ASSERT_TRUE(QFileInfo::exists(path(u"a.png.ocr.txt"_s)));
        item.change(*this);
        // Drops the records of the first run, so that the checks see only those of the second.
        capture.clear();
        prepare(item.force);
        item.check(*this);
        // b.png is touched by none of the changes and serves as the control: its sidecar must come
        // through each case, the forced run included.
        EXPECT_EQ(readBytes(path(u"b.png.ocr.txt"_s)), "beta words");
    }
}

TEST_F(DocumentIndexerTest, LinksAtSidecarsAndManifestAreReplacedNotFollowed)
{
    writeImage(u"photo.png"_s, u"photo words"_s);
    // The text has 63 characters, enough for the text layer, so this PDF does not need the
    // recogniser.
    ASSERT_TRUE(writeTextPdf(path(u"r.pdf"_s), {u"Quarterly tax receipts for the whole of the last financial year"_s}));
    const QStringList targets = {u"photo.png.ocr.txt"_s, u"r.pdf.txt"_s, u".vexdig.manifest.json"_s};
    for (const QString &name : targets) {
        const QString outside = QDir(root.path()).filePath(u"outside-"_s + name);
        // The links lead to existing files, so a write that followed one would replace the word
        // "outside" there.
        VexdigTest::writeFile(outside, "outside");
        ASSERT_TRUE(QFile::link(outside, path(name)));
    }
    // A linked folder must not be walked, since its sidecars would land outside the indexed
    // folder.
    const QString outsideFolder = QDir(root.path()).filePath(u"outside-folder"_s);
    VexdigTest::writeFile(outsideFolder + u"/far.png"_s, "text:far away");
    ASSERT_TRUE(QFile::link(outsideFolder, path(u"linked"_s)));
    prepare();
    EXPECT_FALSE(QFileInfo::exists(outsideFolder + u"/far.png.ocr.txt"_s));
    for (const QString &name : targets) {
        EXPECT_EQ(readBytes(QDir(root.path()).filePath(u"outside-"_s + name)), "outside") << name.toStdString();
        // The link itself has to be gone, with a file of the indexer's own in its place.
        EXPECT_TRUE(isRegularFile(path(name))) << name.toStdString();
    }
    EXPECT_EQ(readBytes(path(u"photo.png.ocr.txt"_s)), "photo words");
}

TEST_F(DocumentIndexerTest, TheDocumentPassWritesSidecarsBesideItsCandidates)
{
    ASSERT_TRUE(writeTextPdf(path(u"Report.PDF"_s), {u"The annual report of the society holds many numbers and words"_s}));
    ASSERT_TRUE(writeDocx(path(u"Memo.DOCX"_s), wordDocumentXml("<w:p><w:r><w:t>Annual llama census</w:t></w:r></w:p>")));
    ASSERT_TRUE(writeDocx(path(u"space.docx"_s), wordDocumentXml("<w:p><w:r><w:t xml:space=\"preserve\"> </w:t></w:r></w:p>")));
    // A page without text: it is a candidate but will give nothing to write.
    ASSERT_TRUE(writeImagePdf(path(u"scan.pdf"_s), {renderTextImage({})}, {200, 100}));
    // Neither the old .doc format nor a name that merely contains .docx is a candidate, and the
    // PDF in node_modules is not reached. That leaves 4: Report.PDF, Memo.DOCX, space.docx and
    // scan.pdf.
    write(u"notes.doc"_s, "old word file");
    write(u"x.docx.txt"_s, "not a candidate");
    ASSERT_TRUE(QDir().mkpath(path(u"node_modules"_s)));
    ASSERT_TRUE(writeTextPdf(path(u"node_modules/z.pdf"_s), {u"dependency"_s}));
    const QStringList sent = messages(prepare(), Phase::documentExtraction);
    EXPECT_EQ(sent.value(0), u"📄 Processing 4 documents (skipping 0 unchanged)"_s);
    // One record at the start, one for each of the 4 documents and one at the end.
    EXPECT_EQ(sent.size(), 6);
    EXPECT_EQ(sent.value(5), u"✅ Processed 4 documents (skipped 0)"_s);
    // x.docx.txt is the file written above, not a product of the run, and scan.pdf has no sidecar.
    // Capital letters sort before small ones.
    EXPECT_EQ(sidecars(), (QStringList{u"Memo.DOCX.txt"_s, u"Report.PDF.txt"_s, u"space.docx.txt"_s, u"x.docx.txt"_s}));
    EXPECT_EQ(readBytes(path(u"Memo.DOCX.txt"_s)), "Annual llama census");
    // A single space counts as text and is written unchanged; only a truly empty result leaves the
    // document without a sidecar.
    EXPECT_EQ(readBytes(path(u"space.docx.txt"_s)), " ");
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Warning, u"⚠️ No text extracted from document: "_s + path(u"scan.pdf"_s)));
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, u"Document progress: 📄 Extracting 1/4: "_s));
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, u"✅ Created text file: "_s + path(u"Memo.DOCX.txt"_s) + u" (19 chars)"_s));
    // scan.pdf was recorded although it gave no text, so it is not extracted again on each run.
    EXPECT_EQ(messages(prepare(), Phase::documentExtraction), QStringList{u"✅ 4 documents already indexed"_s});
}

TEST_F(DocumentIndexerTest, RecordsComeInTheOrderOfTheSteps)
{
    writeImage(u"a.png"_s, u"alpha"_s);
    ASSERT_TRUE(writeDocx(path(u"m.docx"_s), wordDocumentXml("<w:p><w:r><w:t>memo</w:t></w:r></w:p>")));
    QList<double> fractions;
    // -1 stands for a record without a fraction, so that it would show up in the list and not be
    // lost.
    for (const IndexingProgress &record : prepare())
        fractions.append(record.percentComplete.value_or(-1));
    // One record opens the run, then each pass sends three: its start, its one file and its end.
    // The three of a pass share one fraction.
    EXPECT_EQ(fractions, (QList<double>{0.02, 0.05, 0.05, 0.05, 0.08, 0.08, 0.08}));
}

TEST_F(DocumentIndexerTest, CancellingDuringTheImagePassEndsAfterTheImageInHand)
{
    // The number is padded to two digits, from img00 to img29, so that order by name equals order
    // by number and the third image is img02.
    for (int i = 0; i < 30; ++i)
        writeImage(u"img%1.png"_s.arg(i, 2, 10, QChar(u'0')), u"image %1"_s.arg(i));
    VexdigService missing(u"/nonexistent/vexdig"_s, QStringList());
    DocumentIndexer indexer(&missing, standInText);
    QList<IndexingProgress> records;
    // Set once the call has ended; a record that arrives later fails the check in the callback.
    bool returned = false;
    auto onProgress = [&](const IndexingProgress &record) {
        EXPECT_FALSE(returned) << record.message.toStdString();
        records.append(record);
        if (record.message.startsWith(u"🖼️  OCR 3/"_s))
            token.cancel(CancelReason::UserStop);
    };
    EXPECT_THROW(awaitTask(indexer.indexFolder(folder, false, onProgress, token)), CancelledError);
    returned = true;
    // No record follows the one that cancelled, not even the closing one of the pass.
    EXPECT_EQ(records.last().message, u"🖼️  OCR 3/30: img02.png"_s);
    // The third image is still finished and no fourth is begun. The manifest holds the same three,
    // so the next run need not read them again.
    EXPECT_EQ(sidecars().size(), 3);
    EXPECT_EQ(IndexingManifest::load(folder).files.size(), 3);
    // The search program was not started after the cancelled pass.
    EXPECT_FALSE(capture.contains(u"com.morlenco.vextalk.vexdig"_s, LogLevel::Info, u"Executing:"_s));
}

// The whole road with the real engine and the search program of this build.
class DocumentIndexerRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the search program to the model kept for the tests; the last step of the first
        // test changes this, so it is set anew for each test.
        VexdigTest::useModelCache(VexdigTest::fixtureModelCache());
        // The command lines of the search program are looked up in the log further down, which is
        // why its label gets the Debug level.
        Logger::configure(u"info,com.morlenco.vextalk.vexdig=debug"_s);
        folder = QDir(root.path()).filePath(u"docs"_s);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(renderTextImage({u"penguin migration"_s}).save(path(u"a.png"_s), "PNG"));
        ASSERT_TRUE(writeTextPdf(path(u"r.pdf"_s), {u"Our quarterly tax receipts are filed here in the second drawer of the cabinet\n"
                                                         "beside the invoices, sorted by month and by supplier name."_s}));
        ASSERT_TRUE(writeDocx(path(u"Memo.docx"_s), wordDocumentXml("<w:p><w:r><w:t>The annual llama census counts every llama in the valley, from the youngest cria "
                                                            "to the oldest herd leader on the hill.</w:t></w:r></w:p>")));
        VexdigTest::writeFile(path(u"notes.txt"_s), "Shopping list for the weekend: apples, pears, bread, cheese, coffee beans and a jar of honey.\n");
    }
    void TearDown() override { Logger::configure(u"info"_s); }

    QString path(const QString &name) const { return folder + u'/' + name; }
    QList<IndexingProgress> run(bool force, IndexStats *stats = nullptr)
    {
        QList<IndexingProgress> records;
        // When the run throws, the records are lost with it; tests that need them after a failure
        // pass a callback of their own.
        const IndexStats result = awaitTask(indexer.indexFolder(folder, force, [&](const IndexingProgress &p) { records.append(p); }, token));
        if (stats)
            *stats = result;
        return records;
    }
    QList<SearchResult> search(const QString &query)
    {
        return awaitTask(service.search(query, folder, 5, VexdigService::SearchOptions::json, {}));
    }
    // Unlike the search by label and level in the other fixture, this accepts a record of whatever
    // level.
    bool logged(const QString &label, const QString &text) const
    {
        for (const LogRecord &record : capture.records()) {
            if (record.label == label && record.text.contains(text))
                return true;
        }
        return false;
    }

    QTemporaryDir root;
    QString folder;
    // The service is declared before the indexer, which takes its address. Members are destroyed
    // in reverse order, so the pointer stays valid for the whole life of the indexer.
    VexdigService service{VexdigTest::program()};
    DocumentIndexer indexer{&service};
    CancelToken token;
    LogCapture capture;
};

TEST_F(DocumentIndexerRun, PreparesIndexesAndSearchesTheSidecars)
{
    IndexStats stats;
    const QList<IndexingProgress> records = run(false, &stats);
    QList<double> fractions;
    for (const IndexingProgress &record : records)
        fractions.append(record.percentComplete.value_or(-1));
    // The eight records up to 0.08 belong to the preparation: one at the start, three for the
    // single image and four for the two documents. The nine after them cover the run of the search
    // program and must not go backwards.
    EXPECT_EQ(fractions, (QList<double>{0.02, 0.05, 0.05, 0.05, 0.08, 0.08, 0.08, 0.08, 0.1, 0.15, 0.2, 0.4, 0.45, 0.65, 0.7,
                                        0.85, 1.0}));
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.last().phase, Phase::complete);
    EXPECT_EQ(stats, (IndexStats{-1, -1}));
    EXPECT_TRUE(upperCaseWords(QString::fromUtf8(readBytes(path(u"a.png.ocr.txt"_s)))).contains(u"PENGUIN"_s));

    const QList<SearchResult> hits = search(u"llama census"_s);
    ASSERT_FALSE(hits.isEmpty());
    QStringList hitPaths;
    for (const SearchResult &hit : hits)
        hitPaths.append(hit.filePath);
    // The match lies in the sidecar, as that is the file with readable text; originalFilePath()
    // leads back from Memo.docx.txt to Memo.docx, the file a user would want to open.
    EXPECT_EQ(hits.first().filePath, path(u"Memo.docx.txt"_s)) << hitPaths.join(u' ').toStdString();
    EXPECT_EQ(hits.first().originalFilePath(), path(u"Memo.docx"_s));

    ASSERT_TRUE(writeTextPdf(path(u"s.pdf"_s), {u"The lighthouse keeper logs every passing ship and its flag in a ledger\n"
                                                                "kept on the desk under the lamp, one line per vessel and tide."_s}));
    // The first run has logged similar lines, and only those of the second run should count.
    capture.clear();
    const QList<IndexingProgress> again = run(false);
    QStringList documentMessages;
    for (const IndexingProgress &record : again) {
        if (record.phase == Phase::documentExtraction)
            documentMessages.append(record.message);
    }
    // Only s.pdf is new; r.pdf and Memo.docx are known from the first run. As an index exists by
    // now, the program is called with search --sync, which the search for the new text then
    // confirms.
    EXPECT_EQ(documentMessages.value(0), u"📄 Processing 1 documents (skipping 2 unchanged)"_s);
    EXPECT_EQ(documentMessages.value(1), u"📄 Extracting 1/1: s.pdf"_s);
    EXPECT_TRUE(logged(u"com.morlenco.vextalk.vexdig"_s, u"search --sync"_s));
    const QList<SearchResult> lighthouse = search(u"lighthouse keeper ledger"_s);
    ASSERT_FALSE(lighthouse.isEmpty());
    EXPECT_EQ(lighthouse.first().originalFilePath(), path(u"s.pdf"_s));

    capture.clear();
    // A forced run treats the known files as new: 1 image and 3 documents with nothing skipped,
    // and the program gets index --force. notes.txt is in neither count, since plain text needs no
    // sidecar.
    const QList<IndexingProgress> forced = run(true);
    EXPECT_TRUE(logged(kLabel, u"Cleared manifest for force re-index"_s));
    EXPECT_TRUE(logged(kLabel, u"Found 1 images: processing 1 (skipping 0 unchanged)"_s));
    EXPECT_TRUE(logged(kLabel, u"Found 3 documents: processing 3 (skipping 0 unchanged)"_s));
    EXPECT_TRUE(logged(u"com.morlenco.vextalk.vexdig"_s, u"index --force"_s));

    // An empty model folder makes the search program fail after the passes have ended. This step
    // comes last because the steps above depend on the model.
    const QTemporaryDir emptyCache;
    VexdigTest::useModelCache(emptyCache.path());
    capture.clear();
    EXPECT_THROW(run(true), VexdigService::ServiceError);
    EXPECT_TRUE(logged(kLabel, u"Indexing failed: Execution failed: "_s));
    // The failure must not take the prepared files along: sidecars and manifest were written
    // before the program ran and stay in place.
    for (const char *name : {"a.png.ocr.txt", "r.pdf.txt", "Memo.docx.txt", "s.pdf.txt", ".vexdig.manifest.json"})
        EXPECT_TRUE(QFileInfo(path(QString::fromLatin1(name))).isFile()) << name;
}

TEST_F(DocumentIndexerRun, CancellingTheIndexRunLeavesNoChildAndNoRecord)
{
    QList<IndexingProgress> records;
    std::optional<pid_t> group;
    bool returned = false;
    auto onProgress = [&](const IndexingProgress &record) {
        EXPECT_FALSE(returned) << record.message.toStdString();
        records.append(record);
        // The preparation ends at 0.08, so a fraction of 0.1 or more means that the search program
        // is running and its process group can be found. The second condition keeps this to the
        // first such record.
        if (record.percentComplete.value_or(0) >= 0.1 && !group) {
            group = childGroup("vexdig");
            token.cancel(CancelReason::UserStop);
        }
    };
    EXPECT_THROW(awaitTask(indexer.indexFolder(folder, false, onProgress, token)), CancelledError);
    returned = true;
    // Without a group no child was running at the cancel, and the check for leftovers would have
    // nothing to look at.
    ASSERT_TRUE(group.has_value());
    // The whole group is examined, so processes started by the program itself count as well.
    EXPECT_EQ(leftoversAfterSettling(*group), QStringList());
    const qsizetype count = records.size();
    // Lets callbacks that are still queued run now; a late record would raise the count and also
    // fail the check in onProgress.
    QCoreApplication::processEvents();
    EXPECT_EQ(records.size(), count);
}

} // namespace
