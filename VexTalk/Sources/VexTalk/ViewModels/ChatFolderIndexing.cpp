// Folder choice and indexing: the folder chooser, the window's folder drop, the indexing run
// with its progress reports, and cancelling it.
#include "ViewModels/ChatViewModel.h"

#include "Platform/Async.h"
#include "Platform/CancelledError.h"
#include "Platform/DesktopServices.h"
#include "Utilities/VexTalkError.h"
#include "ViewModels/IndexingProgressPresenter.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace {

// The display that ends a run: no counts, the share given.
IndexingProgress closingDisplay(const QString &message, double share)
{
    return {IndexingProgress::Phase::complete, message, std::nullopt, std::nullopt, share};
}

} // namespace

void ChatViewModel::chooseFolder() { chooseActiveFolder(); }

// Only one chooser can be open at a time; a second call returns at once and emits no signal.
QCoro::Task<> ChatViewModel::chooseActiveFolder()
{
    if (m_choosingFolder)
        co_return;
    m_choosingFolder = true;
    QPointer<ChatViewModel> self(this);
    auto choosing = m_fileDialogs.chooseFolder(FileDialogOptions{.folder = m_activeFolderPath});
    const std::optional<QString> folder = co_await std::move(choosing);
    // The members below may be touched only if the view model outlived the dialog.
    if (!self)
        co_return;
    m_choosingFolder = false;
    // A dismissed dialog leaves the folder and thread alone, but the closing signal is still sent.
    if (folder)
        useFolder(*folder);
    emit folderChooserClosed();
}

// Only the first URL counts. The result is false just for an empty drop; a plain file or a remote
// URL returns true yet changes nothing.
bool ChatViewModel::handleFolderDrop(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return false;
    const QUrl &url = urls.first();
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir()) {
        useFolder(url.toLocalFile());
        indexFolder(false);
    }
    return true;
}

// Shared by the chooser and the drop: the agent service, if there is one, follows the new folder,
// and the conversation restarts in a new thread.
void ChatViewModel::useFolder(const QString &folder)
{
    setActiveFolderPath(folder);
    if (m_services.agentService)
        m_services.agentService->setWorkingDirectory(folder);
    createNewThread();
    setErrorMessage(std::nullopt);
}

void ChatViewModel::indexFolder(bool force) { indexCurrentFolder(force); }

// Runs one indexing pass: resets the display state, awaits the indexer, then hands the outcome to
// endIndexingRun(). Every co_await is followed by a check of self, since the view model may be
// destroyed meanwhile.
QCoro::Task<> ChatViewModel::indexCurrentFolder(bool force)
{
    if (m_isLoading) {
        m_logger.info(u"Indexing already in progress"_s);
        co_return;
    }
    QPointer<ChatViewModel> self(this);
    // The run is shared by this coroutine, m_indexingRun and the cancel timer, so its flags stay
    // readable after m_indexingRun is reset. Its number lets a delayed timer notice that a newer
    // run has started.
    const auto run = std::make_shared<IndexingRun>();
    run->number = ++m_indexingRunCount;
    m_indexingRun = run;
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    setIndexingProgress(std::nullopt);
    setIndexingPercentComplete(0.0);
    m_shouldCancelIndexing = false;
    // A copy, so the indexer keeps its path even if the active folder changes during the run.
    const QString folder = m_activeFolderPath;
    m_logger.info(u"Indexing documents in: "_s + folder + (force ? u" (force)"_s : QString()));

    // Called on any thread: it only posts the report, to the application object, which
    // outlives every view model.
    const auto onProgress = [self](const IndexingProgress &report) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, report] {
                // Checked when the posted call runs, not when it was posted, as the view model may
                // have gone in between.
                if (self)
                    self->applyIndexingProgress(report);
            },
            Qt::QueuedConnection);
    };
    // Success fills stats and an error fills failure. A CancelledError leaves both empty, so
    // endIndexingRun() then only does its common clean-up.
    std::optional<IndexStats> stats;
    std::optional<QString> failure;
    try {
        auto indexing = m_services.documentIndexer->indexFolder(folder, force, onProgress, run->token);
        stats = co_await std::move(indexing);
    } catch (const CancelledError &) {
    } catch (const std::exception &error) {
        failure = errorDescription(error);
    }
    if (!self)
        co_return;
    // Without this wait, a report still in the queue could overwrite the closing display set by
    // endIndexingRun().
    co_await afterQueuedCalls();  // the reports posted so far are applied first
    if (!self)
        co_return;
    endIndexingRun(run, stats, failure);
}

void ChatViewModel::applyIndexingProgress(const IndexingProgress &report)
{
    // Reports that arrive after a cancel are dropped, so they cannot replace the cancelled notice.
    if (m_shouldCancelIndexing)
        return;
    setIndexingProgress(report);
    setIndexingPercentComplete(report.percentComplete.value_or(0.0));
    m_logger.info(u'[' + report.message + u"] "_s + percentageText(m_indexingPercentComplete));
}

void ChatViewModel::endIndexingRun(const IndexingRunPtr &run, const std::optional<IndexStats> &stats,
                                   const std::optional<QString> &failure)
{
    // A run can finish with stats although it was cancelled. The stats are still stored, but the
    // cancelled notice keeps the display.
    if (stats) {
        setDocumentStats({stats->totalChunks, stats->totalFiles});
        m_logger.info(u"Indexing complete: %1 chunks, %2 files"_s.arg(stats->totalChunks).arg(stats->totalFiles));
        setErrorMessage(std::nullopt);
        if (!run->cancelled) {
            setIndexingProgress(closingDisplay(u"✅ Indexing complete!"_s, 1.0));
            setIndexingPercentComplete(1.0);
            // With this as the timer's context, the callback is dropped if the view model is
            // destroyed first.
            QTimer::singleShot(m_timings.indexingCompleteDisplay, this, [this, number = run->number] {
                if (m_indexingRunCount == number)  // else a later run owns the display
                    setIndexingProgress(std::nullopt);
            });
        }
    } else if (failure) {
        m_logger.error(u"Indexing error: "_s + *failure);
        setErrorMessage(u"Indexing failed: "_s + *failure);
        if (!run->cancelled)
            setIndexingProgress(std::nullopt);
    }
    // Together with cancelledDisplayElapsed this settles who clears the cancelled notice: the
    // later of the run's end and the timer. If the timer fired first, it only set its flag and the
    // notice is cleared here; otherwise the timer clears it.
    run->ended = true;
    m_indexingRun.reset();
    if (run->cancelledDisplayElapsed)
        setIndexingProgress(std::nullopt);
    // The loading flag is shared with a running exchange, so it is left set while there is one.
    if (!m_currentExchange)
        setIsLoading(false);
    refreshFolderIndexed();
}

// A repeated cancel of the same run is ignored, so the notice and its timer start only once.
// Without a run the notice is still shown, and the timer alone clears it.
void ChatViewModel::cancelIndexing()
{
    const IndexingRunPtr run = m_indexingRun;
    if (run && run->cancelled)
        return;
    m_shouldCancelIndexing = true;
    // Keeps the share reached so far: a run stopped at 0.4 goes on showing 0.4.
    setIndexingProgress(closingDisplay(u"⊘ Indexing cancelled"_s, m_indexingPercentComplete));
    m_logger.info(u"Indexing cancelled by user"_s);
    // The display stays until this time has passed and the run has ended.
    QTimer::singleShot(m_timings.indexingCancelledDisplay, this, [this, run, number = m_indexingRunCount] {
        if (m_indexingRunCount != number)  // a later run owns the display
            return;
        if (run && !run->ended) {
            run->cancelledDisplayElapsed = true;
            return;
        }
        setIndexingProgress(std::nullopt);
        // With no run there is no endIndexingRun() to reset the loading flag, so the timer does
        // it.
        if (!run && !m_currentExchange)
            setIsLoading(false);
    });
    if (run) {
        // Set before the token is cancelled, so that whatever the cancel sets off already finds
        // the run marked and leaves the notice in place.
        run->cancelled = true;
        run->token.cancel(CancelReason::UserStop);
    }
}
