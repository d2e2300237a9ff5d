// Prepares a folder for the search program and has it indexed: text sidecars for images
// ("<image>.ocr.txt") and PDF and Word documents ("<document>.txt"), kept incremental by the
// folder's manifest, then the runner's index. Logger "com.morlenco.vextalk.indexer".
//
//   DocumentIndexer indexer;
//   const IndexStats stats = co_await indexer.indexFolder(folder, false, onProgress, token);
//
// Progress records may come from any thread; receivers move them to the main thread. One run
// per folder at a time. Sidecars are written atomically beside their source and never through
// a link; only sidecars of manifest entries inside the folder are ever removed.
#pragma once

#include "Models/IndexStats.h"
#include "Models/IndexingProgress.h"
#include "Platform/CancelToken.h"
#include "Services/VexdigService.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class DocumentIndexer {
public:
    using ProgressHandler = std::function<void(const IndexingProgress &)>;
    // The text of one image file; the recognition engine unless a test stands in.
    using ImageTextReader = std::function<QCoro::Task<QString>(QString path, CancelToken token)>;

    // Uses `vexdigService` when given (not owned), else its own runner of the program bundled
    // at "<application folder>/bin/vexdig", or of an installed one when there is none.
    explicit DocumentIndexer(VexdigService *vexdigService = nullptr, ImageTextReader imageText = {});
    ~DocumentIndexer();
    DocumentIndexer(const DocumentIndexer &) = delete;
    DocumentIndexer &operator=(const DocumentIndexer &) = delete;

    // Manifest upkeep (with `force` the manifest is removed), the image pass, the document
    // pass, then the runner's index with `force`. Throws what the runner throws, and
    // CancelledError once the file in hand is finished; no record comes after it returns.
    QCoro::Task<IndexStats> indexFolder(QString folder, bool force, ProgressHandler progress, CancelToken token);

    // Every entry below `folder` in walk order (full paths) but hidden entries at the top and
    // entries in excluded directories; links to directories are not followed.
    [[nodiscard]] static QStringList walkFolder(const QString &folder);
    // Whether `path` ("/" + a path relative to the folder) lies in an excluded directory.
    [[nodiscard]] static bool isInExcludedDirectory(const QString &path);

private:
    using MessageHandler = std::function<void(const QString &)>;
    struct PreprocessPass;

    // One pass over the folder's files of one kind: changed ones get a text sidecar.
    QCoro::Task<> preprocess(QString folder, const PreprocessPass &pass, MessageHandler send, CancelToken token);
    QCoro::Task<> preprocessImages(QString folder, MessageHandler send, CancelToken token);
    QCoro::Task<> preprocessDocuments(QString folder, MessageHandler send, CancelToken token);

    std::unique_ptr<VexdigService> m_ownService;
    VexdigService *m_vexdigService;
    ImageTextReader m_imageText;
};
