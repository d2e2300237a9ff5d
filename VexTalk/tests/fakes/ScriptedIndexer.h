// A folder indexer that tests script. Each call is recorded (with what `onCall` looks at
// when it is made); the run then sends its reports from a worker thread, in order, waits
// while it is held (until a release), sends its late reports the same way and ends as its
// script says. A held run also ends, with CancelledError, when its token is cancelled,
// unless it ignores that.
//
//   indexer->scripts.push_back({.reports = {report}, .ending = Ending::complete});
//   model->indexFolder(false);
#pragma once

#include "ViewModels/ChatServices.h"

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class ScriptedIndexer final : public QObject, public ChatIndexer {
    Q_OBJECT
public:
    enum class Ending { complete, error };
    struct Script {
        std::vector<IndexingProgress> reports;
        bool held = false;  // waits for release() after the reports
        bool ignoresCancel = false;
        std::vector<IndexingProgress> lateReports;  // after the hold
        Ending ending = Ending::complete;
        IndexStats stats{-1, -1};
        QString error;           // the description of the error it ends with
        bool makesStore = false;  // on success, "<folder>/.vexdig.db/metadata.json"
    };
    struct Request {
        QString folder;
        bool force = false;
    };

    QCoro::Task<IndexStats> indexFolder(QString folder, bool force, ProgressHandler progress,
                                        CancelToken token) override;
    // Ends one hold: the run held now, or the next one to reach its hold.
    void release()
    {
        ++*m_releases;
        emit released();
    }
    // Calls whose task has not returned yet.
    [[nodiscard]] int running() const { return *m_running; }

    // The scripts of the next runs, oldest first; once they are used up a run completes at once.
    std::deque<Script> scripts;
    std::vector<Request> requests;
    std::function<void()> onCall;

signals:
    void released();

private:
    std::shared_ptr<int> m_running = std::make_shared<int>(0);
    std::shared_ptr<int> m_releases = std::make_shared<int>(0);
};
