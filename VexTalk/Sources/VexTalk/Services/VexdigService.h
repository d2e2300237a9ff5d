// The link to the code-search program: every request starts `vexdig` as a child process with
// the request as arguments (never through a shell), reads what it writes and turns the outcome
// into results or a ServiceError.
//
//   VexdigService runner;                       // finds the executable once
//   QList<SearchResult> hits = co_await runner.search(query, folder, 5,
//                                                     VexdigService::SearchOptions::json, token);
//   co_await runner.index(folder, false, [](const VexdigService::IndexProgress &p) { ... }, token);
//
// The requests of one runner run one after another in the order they were made; different
// runners do not wait for each other. A cancelled token stops the child's process group and
// ends the request with CancelledError; so does destroying the runner. Main thread only.
#pragma once

#include "Models/SearchResult.h"
#include "Platform/CancelToken.h"
#include "Utilities/VexTalkError.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <variant>

class VexdigService : public QObject {
    Q_OBJECT
public:
    // The output mode of a search; only `json` gives a reply that the reader accepts.
    enum class SearchOptions { content, compact, json };

    class ServiceError : public VexTalkError {
    public:
        enum class Kind { executionFailed, parseError, binaryNotFound };
        // "Execution failed: " + message, "Parse error: " + message, "vexdig binary not found".
        static ServiceError executionFailed(const QString &message);
        static ServiceError parseError(const QString &message);
        static ServiceError binaryNotFound();

        [[nodiscard]] Kind kind() const { return m_kind; }

    private:
        ServiceError(Kind kind, QString description) : VexTalkError(std::move(description)), m_kind(kind) {}
        Kind m_kind;
    };

    // One progress report of an indexing run.
    struct IndexProgress {
        enum class Phase { fileDiscovery, semanticChunking, embeddingGeneration, vectorStorage, complete };
        Phase phase;
        QString message;                        // begins with an emoji
        std::optional<qint64> filesFound;
        std::optional<qint64> chunksCreated;
        std::optional<double> percentComplete;  // fraction of the run, 0 to 1

        bool operator==(const IndexProgress &) const = default;
    };
    using ProgressHandler = std::function<void(const IndexProgress &)>;

    // The three kinds of child the runner starts.
    struct SearchCommand {
        QString query;
        std::optional<QString> folderPath;  // none: the inherited working folder
        int maxResults = 0;
        SearchOptions options = SearchOptions::json;
    };
    struct IndexCommand {
        QString folder;
        bool force = false;
    };
    // Brings a complete store up to date through the search command; its reply is dropped.
    struct SyncCommand {
        QString folder;
    };
    using Command = std::variant<SearchCommand, IndexCommand, SyncCommand>;

    // Which lines of the child's output the progress reader follows.
    enum class ProgressLines { index, sync };

    // A given path is used as it is; otherwise the first executable of `installCandidates()`,
    // else "/usr/local/bin/vexdig" (the failure then shows at launch).
    explicit VexdigService(std::optional<QString> executablePath = std::nullopt, QObject *parent = nullptr);
    VexdigService(std::optional<QString> executablePath, const QStringList &candidates, QObject *parent = nullptr);
    ~VexdigService() override;

    [[nodiscard]] const QString &executablePath() const { return m_executablePath; }

    // Searches have a time limit (120 s), after which the child is stopped and the search
    // fails with executionFailed.
    void setSearchTimeLimit(std::chrono::seconds limit) { m_searchTimeLimit = limit; }

    // The hits of the reply in its order. Throws ServiceError and CancelledError.
    QCoro::Task<QList<SearchResult>> search(QString query, std::optional<QString> folderPath, int maxResults,
                                            SearchOptions options, CancelToken token);
    // Indexes `folder`: a fresh (or, with `force` or a partial store, a rebuilt) store through
    // the index command, else a sync of the complete store. Reports come in order, the
    // completion report last, none after the call returns. Throws ServiceError and CancelledError.
    QCoro::Task<> index(QString folder, bool force, ProgressHandler progressHandler, CancelToken token);

    // The argument vector of `command`: options first, then "--", then the query or folder.
    [[nodiscard]] static QStringList arguments(const Command &command);
    // The command that indexes `folder`: a complete store ("<folder>/.vexdig.db/metadata.json"
    // exists) is synced unless `force` is set; a partial store is rebuilt with force.
    [[nodiscard]] static Command indexCommand(const QString &folder, bool force);

    // "/usr/local/bin/vexdig", "/usr/bin/vexdig", "~/.local/bin/vexdig" (home expanded).
    [[nodiscard]] static QStringList installCandidates();
    // "<appFolder>/bin/vexdig" when that file exists.
    [[nodiscard]] static std::optional<QString> bundledExecutable(const QString &appFolder);

    // Reads one line of the child's output and calls `handler` at most once. Never throws.
    static void parseProgressLine(const QString &line, const ProgressHandler &handler,
                                  ProgressLines lines = ProgressLines::index);
    // Capture group 1 of the first match of `pattern` in `text`, as a decimal integer.
    [[nodiscard]] static std::optional<qint64> extractNumber(const QString &text, const QString &pattern);

    // The longest query passed on; longer ones are cut on a grapheme boundary.
    static constexpr qsizetype kMaxQueryBytes = 32 * 1024;

signals:
    void turnPassed();

private:
    class Turn;
    class RequestToken;

    QCoro::Task<> awaitTurn(std::uint64_t ticket, CancelToken token);

    QString m_executablePath;
    std::chrono::seconds m_searchTimeLimit{120};
    std::deque<std::uint64_t> m_queue;  // tickets of waiting and running requests, oldest first
    std::uint64_t m_nextTicket = 0;
    QList<CancelToken> m_activeTokens;
};
