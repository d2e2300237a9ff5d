/*
 * Plays one script per indexing call. indexFolder runs in the caller's turn: it records the
 * request and takes the next script, and the play coroutine then carries the run through early
 * reports, hold, late reports and ending. The running and release counters sit behind shared
 * pointers, so a run can still use them after the fake is destroyed.
 */
#include "fakes/ScriptedIndexer.h"

#include "Platform/Async.h"
#include "Platform/ThreadPool.h"
#include "fakes/ScriptedChatServices.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace {

// Sends `reports` from a pool thread and returns once they are all sent.
QCoro::Task<> sendFromWorker(std::vector<IndexingProgress> reports, ChatIndexer::ProgressHandler progress)
{
    auto sending = runOnThreadPool(
        [reports = std::move(reports), progress = std::move(progress)] {
            for (const IndexingProgress &report : reports)
                progress(report);
            return true;
        },
        CancelToken());
    co_await std::move(sending);
}

// Counts a run from its call until its task returns.
struct RunningCount {
    explicit RunningCount(std::shared_ptr<int> count) : count(std::move(count)) { ++*this->count; }
    ~RunningCount() { --*count; }
    RunningCount(const RunningCount &) = delete;
    RunningCount &operator=(const RunningCount &) = delete;
    std::shared_ptr<int> count;
};

// Plays `script`. The fake is only waited on (a gone fake ends the hold); the counts outlive it.
QCoro::Task<IndexStats> play(ScriptedIndexer *fake, ScriptedIndexer::Script script, QString folder,
                             ChatIndexer::ProgressHandler progress, CancelToken token,
                             std::shared_ptr<int> running, std::shared_ptr<int> releases)
{
    const RunningCount counted(std::move(running));
    auto early = sendFromWorker(script.reports, progress);
    co_await std::move(early);
    // A release made before this point is already counted, so the run skips the wait instead of
    // missing the signal.
    if (script.held && *releases == 0) {
        const CancelToken holdToken = script.ignoresCancel ? CancelToken() : token;
        auto hold = waitForSignal(fake, &ScriptedIndexer::released, holdToken);
        co_await std::move(hold);
    }
    // The count can still be 0 here, when the hold ended because the fake was destroyed.
    if (script.held && *releases > 0)
        --*releases;
    auto late = sendFromWorker(script.lateReports, progress);
    co_await std::move(late);
    // Thrown before the store is made, so a failed run leaves no metadata file behind.
    if (script.ending == ScriptedIndexer::Ending::error)
        throw ScriptedError(script.error);
    if (script.makesStore) {
        QDir().mkpath(folder + QStringLiteral("/.vexdig.db"));
        QFile(folder + QStringLiteral("/.vexdig.db/metadata.json")).open(QIODevice::WriteOnly);
    }
    co_return script.stats;
}

} // namespace

QCoro::Task<IndexStats> ScriptedIndexer::indexFolder(QString folder, bool force, ProgressHandler progress,
                                                     CancelToken token)
{
    // Recorded before onCall, so the hook already finds this request in the list.
    requests.push_back({folder, force});
    if (onCall)
        onCall();
    // With no script left, the defaults apply: no reports, no hold, stats of -1 and -1.
    Script script;
    if (!scripts.empty()) {
        script = std::move(scripts.front());
        scripts.pop_front();
    }
    return play(this, std::move(script), std::move(folder), std::move(progress), std::move(token), m_running,
                m_releases);
}
