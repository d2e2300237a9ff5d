/*
 * Prepares a folder for search: it prunes the manifest, writes the text of images and then of PDF
 * and Word files into sidecar files beside them, and finally has the Vexdig service index the
 * folder. Both passes run through one routine and differ only in a table of functions and
 * messages. The manifest on disk is their shared state; each pass loads it and saves it again, so
 * they have to run one after the other. A failed pass is logged and the run goes on, while
 * cancellation and a failed index run reach the caller.
 */
#include "Services/DocumentIndexer.h"

#include "Models/IndexingManifest.h"
#include "Platform/AtomicFile.h"
#include "Platform/CancelledError.h"
#include "Platform/Logger.h"
#include "Platform/ThreadPool.h"
#include "Services/DocumentExtractorService.h"
#include "Services/OCRService.h"
#include "Utilities/FilePaths.h"
#include "Utilities/TextUtilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const Logger &documentIndexerLogger()
{
    static const Logger log(u"com.morlenco.vextalk.indexer"_s);
    return log;
}

// The suffixes are added to the full file name, so "report.pdf" and "report.docx" get
// "report.pdf.txt" and "report.docx.txt" and do not collide. The resulting extension "txt" is in
// neither source list, so a sidecar is not taken for a source itself.
const QString kImageSidecarSuffix = u".ocr.txt"_s;
const QString kDocumentSidecarSuffix = u".txt"_s;

// Expects the extension in lower case, as lowerExtension gives it; "JPG" would not match.
bool isImageExtension(const QString &extension)
{
    static const QStringList extensions = {u"jpg"_s, u"jpeg"_s, u"png"_s, u"heic"_s, u"tiff"_s, u"gif"_s, u"webp"_s};
    return extensions.contains(extension);
}

bool isDocumentExtension(const QString &extension)
{
    return extension == u"pdf"_s || extension == u"docx"_s;
}

QString lowerExtension(const QString &path)
{
    return pathExtension(path).toLower();
}

// A source file found by a pass, with its content hash (none when it cannot be read).
struct Candidate {
    QString path;
    std::optional<QString> hash;
};

// The walk's entries that pass `qualifies` on their lower-cased extension, each hashed.
QList<Candidate> scanCandidates(const QString &folder, bool (*qualifies)(const QString &))
{
    QList<Candidate> candidates;
    for (const QString &path : DocumentIndexer::walkFolder(folder)) {
        if (qualifies(lowerExtension(path)))
            candidates.append({path, std::nullopt});
    }
    for (Candidate &candidate : candidates)
        candidate.hash = IndexingManifest::computeHash(candidate.path);
    return candidates;
}

// The kind of what `path` names itself (a link is not followed); 0 when nothing is there.
mode_t entryKind(const QString &path)
{
    // A failing lstat gives 0 whatever the reason. The mask leaves only the file type bits, so the
    // result compares directly with S_IFREG or S_IFDIR.
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

bool isRealDirectory(const QString &path)
{
    return entryKind(path) == S_IFDIR;
}

// Whether `path` names an entry inside `folder` reached through real directories only.
bool isContained(const QString &folder, const QString &path)
{
    // The comparison with the cleaned path turns away "..", "." and doubled slashes:
    // "/docs/../x.png" starts with "/docs/" but cleans to "/x.png". The added slash keeps
    // "/docs2/x.png" from counting as part of "/docs".
    if (QDir::cleanPath(path) != path || !path.startsWith(folder + u'/'))
        return false;
    QString directory = QFileInfo(path).path();
    // Climbs from the file's directory up to the folder. For "/docs/a/b/x.png" it tests
    // "/docs/a/b" and "/docs/a" and stops at "/docs", which is not tested, so the folder itself
    // may be a link.
    while (directory.size() > folder.size()) {
        if (!isRealDirectory(directory))
            return false;
        directory = QFileInfo(directory).path();
    }
    return directory == folder;
}

// Removes the sidecar `sidecar` of `source` (a link is removed itself, not its target), but
// only when it is the source's own sidecar name and the source lies inside the folder.
void removeSidecar(const QString &folder, const QString &source, const QString &sidecar)
{
    // When pruning, the sidecar path comes from the manifest file, so it is not taken at its word:
    // just the two names that can be derived from the source are removed.
    if (sidecar != source + kImageSidecarSuffix && sidecar != source + kDocumentSidecarSuffix)
        return;
    if (!isContained(folder, source))
        return;
    const mode_t kind = entryKind(sidecar);
    // Nothing is there, or a directory has taken the name; unlink is meant for neither.
    if (kind == 0 || kind == S_IFDIR)
        return;
    if (::unlink(QFile::encodeName(sidecar).constData()) == 0)
        documentIndexerLogger().info(u"Removed stale text file: "_s + sidecar);
}

struct WorkItem {
    QString path;
    QString hash;
};

struct Selection {
    QList<WorkItem> work;
    qint64 skipped = 0;
};

// Files whose manifest entry has their hash and whose recorded sidecar is still a regular
// file (not a link) are skipped; unreadable ones are left out.
Selection selectWork(const QList<Candidate> &candidates, const IndexingManifest &manifest)
{
    Selection selection;
    for (const Candidate &candidate : candidates) {
        // Counts neither as work nor as skipped, so the number of files found can be larger than
        // the sum of the two.
        if (!candidate.hash)
            continue;
        const auto entry = manifest.files.constFind(candidate.path);
        // An entry without a sidecar path stands for a file that gave no text; its hash alone
        // decides, so it is not read again on every run. If a recorded sidecar has been deleted,
        // the file is processed again although its hash still matches.
        const bool unchanged = entry != manifest.files.cend() && entry->contentHash == *candidate.hash
                               && (!entry->extractedTextPath || entryKind(*entry->extractedTextPath) == S_IFREG);
        if (unchanged)
            ++selection.skipped;
        else
            selection.work.append({candidate.path, *candidate.hash});
    }
    return selection;
}

// Records a file without text; the sidecar of its earlier text goes.
void recordWithoutText(const QString &folder, IndexingManifest &manifest, const WorkItem &item, const QString &suffix)
{
    // The sidecar has to go now: once the entry holds no path, later pruning no longer knows of
    // it.
    removeSidecar(folder, item.path, item.path + suffix);
    manifest.recordProcessed(item.path, item.hash, std::nullopt);
}

QString failedSuffix(qint64 failed)
{
    // The leading comma lets the result follow the skipped count directly, and with no failures
    // nothing is added.
    return failed > 0 ? u", %1 failed"_s.arg(failed) : QString();
}

IndexingProgress::Phase indexingPhase(VexdigService::IndexProgress::Phase phase)
{
    using From = VexdigService::IndexProgress::Phase;
    switch (phase) {
    case From::fileDiscovery:
        return IndexingProgress::Phase::fileDiscovery;
    case From::semanticChunking:
        return IndexingProgress::Phase::semanticChunking;
    case From::embeddingGeneration:
        return IndexingProgress::Phase::embeddingGeneration;
    case From::vectorStorage:
        return IndexingProgress::Phase::vectorStorage;
    case From::complete:
        return IndexingProgress::Phase::complete;
    }
    // Reached only by a value outside the listed phases.
    return IndexingProgress::Phase::complete;
}

// Removes the sidecars of entries whose source is gone; returns how many entries went.
qsizetype pruneManifest(const QString &folder, IndexingManifest &manifest)
{
    // Changes the manifest in memory only; saving it is left to the caller.
    const QList<IndexingManifest::FileEntry> pruned = manifest.pruneDeletedFiles();
    for (const IndexingManifest::FileEntry &entry : pruned) {
        if (entry.extractedTextPath)
            removeSidecar(folder, entry.filePath, *entry.extractedTextPath);
    }
    return pruned.size();
}

QString withoutTrailingSlashes(const QString &folder)
{
    // Turns "/docs//" into "/docs" and leaves "/" as it is. The prefix test in isContained and the
    // cut in walkFolder both count on a folder without a slash at its end.
    QString cleaned = folder;
    while (cleaned.size() > 1 && cleaned.endsWith(u'/'))
        cleaned.chop(1);
    return cleaned;
}

} // namespace

// A service passed in is not owned and has to outlive the indexer. With a null pointer the indexer
// creates its own from the bundled executable, and an empty reader is replaced by OCR.
DocumentIndexer::DocumentIndexer(VexdigService *vexdigService, ImageTextReader imageText)
    : m_vexdigService(vexdigService), m_imageText(std::move(imageText))
{
    if (!m_vexdigService) {
        m_ownService = std::make_unique<VexdigService>(VexdigService::bundledExecutable(QCoreApplication::applicationDirPath()));
        m_vexdigService = m_ownService.get();
    }
    if (!m_imageText)
        m_imageText = [](QString path, CancelToken token) { return OCRService::extractText(std::move(path), std::move(token)); };
}

DocumentIndexer::~DocumentIndexer() = default;

// A name matches only as a whole component with a slash on both sides, so "/build/x.png" is
// excluded, while a file called "build" and a directory called "builds" are not. The second test
// also covers the names with a dot in front, such as ".build". Case matters.
bool DocumentIndexer::isInExcludedDirectory(const QString &path)
{
    static const std::array<QString, 23> names = {
        u"node_modules"_s, u"target"_s, u"dist"_s, u"build"_s, u"out"_s, u".git"_s, u".svn"_s, u".hg"_s,
        u"__pycache__"_s, u".pytest_cache"_s, u".tox"_s, u"venv"_s, u".venv"_s, u"vendor"_s, u".bundle"_s,
        u".gradle"_s, u".m2"_s, u".idea"_s, u".vscode"_s, u".vs"_s, u"coverage"_s, u".nyc_output"_s, u".cache"_s};
    for (const QString &name : names) {
        if (path.contains(u'/' + name + u'/') || path.contains(u"/."_s + name + u'/'))
            return true;
    }
    return false;
}

QStringList DocumentIndexer::walkFolder(const QString &folder)
{
    QStringList entries;
    // Lists hidden and system entries as well and leaves the choice to the loop. The iterator
    // cannot leave out a subtree, so excluded directories are still walked and their entries
    // dropped one by one. Linked directories are not entered, as FollowSymlinks is not set.
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        // Judged relative to the folder, so a folder that itself lies below a directory called
        // "build" can still be indexed. The slash put in front lets a top-level
        // "node_modules/x.png" match. The dot test sees only the first component: ".notes/a.png"
        // is dropped, "sub/.notes/a.png" is kept.
        const QString relative = path.mid(folder.size() + 1);
        if (relative.startsWith(u'.') || isInExcludedDirectory(u'/' + relative))
            continue;
        entries.append(path);
    }
    return entries;
}

// What tells the image pass from the document pass: the files it takes, how it reads their
// text, where the text goes and what it says.
struct DocumentIndexer::PreprocessPass {
    // Both passes fill this struct by position, so moving or adding a member means changing both
    // lists.
    bool (*qualifies)(const QString &extension);
    ImageTextReader readText;
    QString sidecarSuffix;
    QString noneFoundLog;
    QString allIndexedLog;      // %1 files
    QString allIndexedMessage;  // %1 files
    QString foundLog;           // %1 found, %2 to process, %3 skipped
    QString processingMessage;  // %1 to process, %2 skipped
    QString stepMessage;        // %1 index, %2 total, %3 file name
    QString readFailedLog;      // %1 source, %2 error
    QString noTextLog;          // + source
    // Functions instead of patterns, because the passes report different things: on a failed write
    // the image pass names the source and the document pass names the sidecar.
    std::function<QString(const WorkItem &item, const QString &sidecar, const QString &error)> writeFailedLog;
    std::function<QString(const QString &sidecar, const QString &text)> createdLog;
    QString completeLog;        // %1 processed, %2 skipped, %3 failed suffix
    QString completeMessage;    // %1 processed, %2 skipped, %3 failed suffix
};

namespace {

// The PDF branch suspends while it works; the Word branch runs to its end on the calling thread
// and does not look at the token.
QCoro::Task<QString> extractDocumentText(QString path, CancelToken token)
{
    if (lowerExtension(path) == u"pdf"_s) {
        auto extraction = DocumentExtractorService::extractTextFromPDF(path, token);
        co_return co_await std::move(extraction);
    }
    co_return DocumentExtractorService::extractTextFromDOCX(path);
}

} // namespace

// The pass is held by reference across suspensions, so the caller has to keep it alive until the
// task is finished.
QCoro::Task<> DocumentIndexer::preprocess(QString folder, const PreprocessPass &pass, MessageHandler send, CancelToken token)
{
    // The job gets copies of the folder and the function pointer and does not refer to the pass.
    auto scanning = runOnThreadPool([folder, qualifies = pass.qualifies] { return scanCandidates(folder, qualifies); }, token);
    const QList<Candidate> files = co_await std::move(scanning);
    if (files.isEmpty()) {
        documentIndexerLogger().info(pass.noneFoundLog);
        co_return;
    }
    // Loaded from disk on each call, so the document pass sees what the image pass has saved.
    IndexingManifest manifest = IndexingManifest::load(folder);
    const Selection selection = selectWork(files, manifest);
    const qsizetype total = selection.work.size();
    if (total == 0) {
        documentIndexerLogger().info(pass.allIndexedLog.arg(files.size()));
        send(pass.allIndexedMessage.arg(files.size()));
        co_return;
    }
    documentIndexerLogger().info(pass.foundLog.arg(files.size()).arg(total).arg(selection.skipped));
    send(pass.processingMessage.arg(total).arg(selection.skipped));
    qint64 failed = 0;
    // A cancelled run ends after the file in hand, with what is done recorded.
    const CancelToken untilFinished;
    for (qsizetype index = 0; index < total && !token.isCancelled(); ++index) {
        const WorkItem &item = selection.work[index];
        // The file name is filled in last, so a "%1" in it is not mistaken for a placeholder.
        send(pass.stepMessage.arg(index + 1).arg(total).arg(lastPathComponent(item.path)));
        QString text;
        // A failure leaves the manifest untouched. The file keeps its earlier entry, if it has
        // one, and whatever selected it this time selects it again in the next run.
        try {
            auto reading = pass.readText(item.path, untilFinished);
            text = co_await std::move(reading);
        } catch (const VexTalkError &error) {
            documentIndexerLogger().error(pass.readFailedLog.arg(item.path, error.description()));
            ++failed;
            continue;
        }
        // No text is a result, not a failure: the file is recorded with its hash and is skipped
        // until its content changes.
        if (text.isEmpty()) {
            documentIndexerLogger().warning(pass.noTextLog + item.path);
            recordWithoutText(folder, manifest, item, pass.sidecarSuffix);
            continue;
        }
        const QString sidecar = item.path + pass.sidecarSuffix;
        QString error;
        // The sidecar is written before the entry is recorded, so the manifest gains no path to a
        // file whose writing failed.
        if (!writeFileAtomically(sidecar, text.toUtf8(), &error)) {
            documentIndexerLogger().error(pass.writeFailedLog(item, sidecar, error));
            ++failed;
            continue;
        }
        documentIndexerLogger().info(pass.createdLog(sidecar, text));
        manifest.recordProcessed(item.path, item.hash, sidecar);
    }
    // Saved before the cancellation check throws; otherwise the files finished in a cancelled run
    // would be processed again.
    manifest.save(folder);
    token.throwIfCancelled();
    // The first number is all the work attempted, failures included: 5 selected files, 2 of them
    // failing, with 3 unchanged read "5 processed, 3 skipped, 2 failed".
    documentIndexerLogger().info(pass.completeLog.arg(total).arg(selection.skipped).arg(failedSuffix(failed)));
    send(pass.completeMessage.arg(total).arg(selection.skipped).arg(failedSuffix(failed)));
}

QCoro::Task<> DocumentIndexer::preprocessImages(QString folder, MessageHandler send, CancelToken token)
{
    const PreprocessPass pass{
        isImageExtension,
        m_imageText,
        kImageSidecarSuffix,
        u"No images found to process"_s,
        u"All %1 images already indexed, skipping OCR"_s,
        u"✅ %1 images already indexed"_s,
        u"Found %1 images: processing %2 (skipping %3 unchanged)"_s,
        u"🖼️  Processing %1 images (skipping %2 unchanged)"_s,
        u"🖼️  OCR %1/%2: %3"_s,
        u"OCR failed for %1: %2"_s,
        u"No text extracted from image: "_s,
        [](const WorkItem &item, const QString &, const QString &error) { return u"OCR failed for %1: %2"_s.arg(item.path, error); },
        [](const QString &sidecar, const QString &) { return u"Created OCR file: "_s + sidecar; },
        u"Image preprocessing complete: %1 processed, %2 skipped%3"_s,
        u"✅ Processed %1 images (skipped %2%3)"_s,
    };
    // The pass lives in this coroutine's frame, so the task is awaited here and not handed back to
    // the caller, which would leave its reference dangling.
    auto running = preprocess(std::move(folder), pass, std::move(send), std::move(token));
    co_await std::move(running);
}

QCoro::Task<> DocumentIndexer::preprocessDocuments(QString folder, MessageHandler send, CancelToken token)
{
    documentIndexerLogger().info(u"Scanning for PDF/DOCX files in: "_s + folder);
    // Only logged: the walk of a missing folder yields no entries, so the pass ends with its
    // message that nothing was found.
    if (!QFileInfo(folder).isDir())
        documentIndexerLogger().error(u"Could not create enumerator for: "_s + folder);
    const PreprocessPass pass{
        isDocumentExtension,
        extractDocumentText,
        kDocumentSidecarSuffix,
        u"No PDF/DOCX documents found to process in: "_s + folder,
        u"All %1 documents already indexed, skipping extraction"_s,
        u"✅ %1 documents already indexed"_s,
        u"Found %1 documents: processing %2 (skipping %3 unchanged)"_s,
        u"📄 Processing %1 documents (skipping %2 unchanged)"_s,
        u"📄 Extracting %1/%2: %3"_s,
        u"Text extraction failed for %1: %2"_s,
        u"⚠️ No text extracted from document: "_s,
        [](const WorkItem &, const QString &sidecar, const QString &error) { return u"❌ Failed to write text file %1: %2"_s.arg(sidecar, error); },
        [](const QString &sidecar, const QString &text) { return u"✅ Created text file: %1 (%2 chars)"_s.arg(sidecar).arg(graphemeCount(text)); },
        u"Document preprocessing complete: %1 processed, %2 skipped%3"_s,
        u"✅ Processed %1 documents (skipped %2%3)"_s,
    };
    auto running = preprocess(std::move(folder), pass, std::move(send), std::move(token));
    co_await std::move(running);
}

QCoro::Task<IndexStats> DocumentIndexer::indexFolder(QString folder, bool force, ProgressHandler progress, CancelToken token)
{
    folder = withoutTrailingSlashes(folder);
    documentIndexerLogger().info(u"Starting indexing for folder: "_s + folder + (force ? u" (force)"_s : QString()));
    IndexingManifest manifest = IndexingManifest::load(folder);
    // Comes before the branch on force, because the sidecars of deleted sources can only be found
    // through the old entries.
    const qsizetype pruned = pruneManifest(folder, manifest);
    if (force) {
        // Both passes load the manifest anew, so without the file they find no earlier record and
        // read every source again. The copy in memory is not saved on this path.
        QFile::remove(manifestPath(folder));
        documentIndexerLogger().info(u"Cleared manifest for force re-index"_s);
    } else if (pruned > 0) {
        documentIndexerLogger().info(u"Pruned %1 deleted files from manifest"_s.arg(pruned));
        manifest.save(folder);
    }
    // Sends no counts, and each pass uses one fixed fraction for all its messages: 0.05 for images
    // and 0.08 for documents.
    auto report = [&progress](IndexingProgress::Phase phase, const QString &message, double fraction) {
        if (progress)
            progress({phase, message, std::nullopt, std::nullopt, fraction});
    };
    token.throwIfCancelled();
    report(IndexingProgress::Phase::fileDiscovery, u"📂 Discovering files..."_s, 0.02);

    try {
        // The handler refers to local variables of this coroutine, which holds because the task is
        // awaited before they go.
        auto images = preprocessImages(folder, [&](const QString &message) { report(IndexingProgress::Phase::imageOCR, message, 0.05); }, token);
        co_await std::move(images);
    } catch (const CancelledError &) {
        // Passed on apart from other errors, so that a cancelled run does not continue with the
        // next step.
        throw;
    } catch (const VexTalkError &error) {
        documentIndexerLogger().warning(u"Image preprocessing failed (will continue): "_s + error.description());
    }

    documentIndexerLogger().info(u"Starting PDF/DOCX preprocessing in: "_s + folder);
    try {
        auto documents = preprocessDocuments(folder, [&](const QString &message) {
            documentIndexerLogger().info(u"Document progress: "_s + message);
            report(IndexingProgress::Phase::documentExtraction, message, 0.08);
        }, token);
        co_await std::move(documents);
        documentIndexerLogger().info(u"PDF/DOCX preprocessing completed"_s);
    } catch (const CancelledError &) {
        throw;
    } catch (const VexTalkError &error) {
        documentIndexerLogger().error(u"Document preprocessing failed: "_s + error.description());
    }

    // A pass that finds nothing to do returns without checking the token after its scan, so a
    // cancellation is caught here before the service starts.
    token.throwIfCancelled();
    try {
        // The service's records are passed on with their own counts and percentage; only the phase
        // is translated.
        auto indexing = m_vexdigService->index(folder, force, [&progress](const VexdigService::IndexProgress &record) {
            if (progress)
                progress({indexingPhase(record.phase), record.message, record.filesFound, record.chunksCreated, record.percentComplete});
        }, token);
        co_await std::move(indexing);
    } catch (const CancelledError &) {
        throw;
    } catch (const VexTalkError &error) {
        documentIndexerLogger().error(u"Indexing failed: "_s + error.description());
        // Unlike a failed pass, this ends the run, since no later step could make up for a missing
        // index.
        throw;
    }

    // The numbers returned are fixed pairs, not counts read from the index; the presence of the
    // metadata file decides between them. A missing file is not treated as an error.
    if (QFileInfo::exists(folder + u"/.vexdig.db/metadata.json"_s)) {
        documentIndexerLogger().info(u"Indexing complete for folder: "_s + folder);
        co_return IndexStats{-1, -1};
    }
    co_return IndexStats{0, 0};
}
