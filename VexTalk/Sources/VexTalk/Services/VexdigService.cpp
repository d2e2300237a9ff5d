/*
 * Runs the vexdig program for searches and for indexing, one child at a time. A request first
 * takes a ticket in a queue and a token of its own, waits until its ticket is in front, builds the
 * argument list and awaits the child; leaving the function, by return or exception, gives the turn
 * to the next. Search hands the output to VexdigParser, while indexing reads output lines as they
 * arrive and turns them into progress reports. Destroying the service cancels the requests still
 * registered, and they end as cancelled with OwnerGone.
 */
#include "Services/VexdigService.h"

#include "Platform/Async.h"
#include "Platform/Logger.h"
#include "Platform/ProcessError.h"
#include "Platform/ProcessRunner.h"
#include "Services/VexdigParser.h"
#include "Utilities/TextRegex.h"
#include "Utilities/TextUtilities.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <charconv>
#include <memory>

namespace {

using Phase = VexdigService::IndexProgress::Phase;

const Logger &vexdigServiceLogger()
{
    static const Logger log(QStringLiteral("com.morlenco.vextalk.vexdig"));
    return log;
}

const QString kFallbackExecutable = QStringLiteral("/usr/local/bin/vexdig");

// Joins several lambdas into one visitor for std::visit by inheriting each call operator. A
// Command alternative that no lambda accepts fails to compile, so a new command cannot be
// forgotten.
template<typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

QString outputFlag(VexdigService::SearchOptions options)
{
    switch (options) {
    case VexdigService::SearchOptions::content: return QStringLiteral("--content");
    case VexdigService::SearchOptions::compact: return QStringLiteral("--compact");
    case VexdigService::SearchOptions::json: return QStringLiteral("--json");
    }
    // Reached only by a value outside the enumerators; it falls back to the format that the parser
    // reads.
    return QStringLiteral("--json");
}

bool isBlank(QChar c)
{
    // A tab or a character of Unicode's space separator category, which includes the no-break
    // space. Carriage return and line feed are control characters and are not counted.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start);
}

// Removes every ESC "[" digits-and-semicolons "m" sequence.
QString withoutColour(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size();) {
        // ESC "[1;32m" followed by "Done" leaves "Done". A sequence with another final letter,
        // such as ESC "[2K", or one cut off by the end of the line is copied unchanged, starting
        // with its ESC.
        if (text.at(at) == QChar(0x1B) && at + 1 < text.size() && text.at(at + 1) == u'[') {
            qsizetype end = at + 2;
            while (end < text.size() && ((text.at(end) >= u'0' && text.at(end) <= u'9') || text.at(end) == u';'))
                ++end;
            if (end < text.size() && text.at(end) == u'm') {
                at = end + 1;
                continue;
            }
        }
        out.append(text.at(at++));
    }
    return out;
}

// Whether `line` begins like an RFC 3339 time stamp: "dddd-dd-ddTdd:dd:dd".
bool beginsWithTimeStamp(const QString &line)
{
    static const QLatin1StringView shape("dddd-dd-ddTdd:dd:dd");
    if (line.size() < shape.size())
        return false;
    // In the shape a 'd' stands for any ASCII digit and other characters stand for themselves, so
    // a space in place of the 'T' fails at index 10. Text after the 19 characters is not looked
    // at.
    for (qsizetype at = 0; at < shape.size(); ++at) {
        const char16_t c = line.at(at).unicode();
        if (shape.at(at) == u'd' ? (c < u'0' || c > u'9') : c != shape.at(at).unicode())
            return false;
    }
    return true;
}

// Which counter of the report a row fills. Embedding and storage rows use the chunk counter as
// well.
enum class CountField { none, files, chunks };

// One line kind that `vexdig index` prints: both texts must occur; a counter row reads its
// number with `pattern` and writes message = prefix + number + suffix.
struct ProgressRow {
    QString first;
    QString second;  // empty: only `first` is tested
    QString pattern;
    Phase phase;
    QString prefix;
    QString suffix;
    CountField count;
    double fraction;
};

const QList<ProgressRow> &progressRows()
{
    // The first row that fits wins, so a new row whose texts overlap another's must be placed with
    // care. The fractions rise from 0.1 to 0.85 in the order of the phases, leaving 1.0 for the
    // final report of index(). Being static, the table is built once, on first use.
    static const QList<ProgressRow> rows = {
        {QStringLiteral("Phase 1: File Discovery"), {}, {}, Phase::fileDiscovery,
         QStringLiteral("📂 Discovering files..."), {}, CountField::none, 0.1},
        {QStringLiteral("Found"), QStringLiteral("indexable files"), QStringLiteral("Found (\\d+)"), Phase::fileDiscovery,
         QStringLiteral("✅ Found "), QStringLiteral(" documents"), CountField::files, 0.15},
        {QStringLiteral("Phase 2: Semantic Chunking"), {}, {}, Phase::semanticChunking,
         QStringLiteral("🔄 Chunking documents..."), {}, CountField::none, 0.2},
        {QStringLiteral("Created"), QStringLiteral("chunks"), QStringLiteral("Created (\\d+)"), Phase::semanticChunking,
         QStringLiteral("✅ Created "), QStringLiteral(" chunks"), CountField::chunks, 0.4},
        {QStringLiteral("Phase 3: Embedding Generation"), {}, {}, Phase::embeddingGeneration,
         QStringLiteral("🧠 Generating embeddings..."), {}, CountField::none, 0.45},
        {QStringLiteral("Generated"), QStringLiteral("embeddings"), QStringLiteral("Generated (\\d+)"),
         Phase::embeddingGeneration, QStringLiteral("✅ Generated "), QStringLiteral(" embeddings"), CountField::chunks, 0.65},
        {QStringLiteral("Phase 4: Vector Storage"), {}, {}, Phase::vectorStorage,
         QStringLiteral("💾 Building search index..."), {}, CountField::none, 0.7},
        {QStringLiteral("Inserted"), QStringLiteral("chunks"), QStringLiteral("Inserted (\\d+)"), Phase::vectorStorage,
         QStringLiteral("✅ Inserted "), QStringLiteral(" chunks into database"), CountField::chunks, 0.85},
    };
    return rows;
}

// The report of the first row that `line` passes; `decided` tells whether a row passed.
std::optional<VexdigService::IndexProgress> readIndexLine(const QString &line, bool &decided)
{
    for (const ProgressRow &row : progressRows()) {
        if (!line.contains(row.first) || (!row.second.isEmpty() && !line.contains(row.second)))
            continue;
        // Set as soon as the texts fit, even if no number can be read afterwards. The caller then
        // gets no report but knows not to try the sync lines.
        decided = true;
        VexdigService::IndexProgress report{row.phase, row.prefix, {}, {}, row.fraction};
        if (row.count == CountField::none)
            return report;
        // "Found 12 indexable files" gives 12, the message "✅ Found 12 documents", filesFound = 12
        // and the fraction 0.15.
        const std::optional<qint64> number = VexdigService::extractNumber(line, row.pattern);
        if (!number)
            return std::nullopt;
        report.message = row.prefix + QString::number(*number) + row.suffix;
        (row.count == CountField::files ? report.filesFound : report.chunksCreated) = number;
        return report;
    }
    decided = false;
    return std::nullopt;
}

// The lines of `vexdig search --sync`.
std::optional<VexdigService::IndexProgress> readSyncLine(const QString &line)
{
    // A sync has no numbered phases, so its lines are mapped onto the index phases with fixed
    // fractions of 0.1, 0.5 and 0.9, and without counts.
    if (line.contains(QLatin1String("Syncing database")))
        return VexdigService::IndexProgress{Phase::fileDiscovery, QStringLiteral("🔄 Syncing database..."), {}, {}, 0.1};
    // The line itself becomes the message, so the user sees which file is being handled. Both
    // tests look at the start of the line, which is why blanks and colour codes must be gone by
    // now.
    if (line.startsWith(QStringLiteral("📝 ")) || line.startsWith(QStringLiteral("🗑️")))
        return VexdigService::IndexProgress{Phase::embeddingGeneration, line, {}, {}, 0.5};
    if (line.endsWith(QLatin1String("file(s) synced")) || line.contains(QLatin1String("Already up to date")))
        return VexdigService::IndexProgress{Phase::vectorStorage, line, {}, {}, 0.9};
    return std::nullopt;
}

// Clears the shared flag on every way out of the owning scope, exceptions included. The line
// callback holds the same flag, so it can still be called after the request has ended and then
// does nothing.
struct CloseOnReturn {
    std::shared_ptr<bool> flag;
    ~CloseOnReturn() { *flag = false; }
};

QString launchCommandLine(const QString &program, const QStringList &arguments)
{
    return QStringLiteral("Executing: ") + program + u' ' + arguments.join(u' ');
}

QString statusText(const ProcessResult &result)
{
    // A child ended by a signal gives for example "signal 9", any other ending its bare exit
    // status, for example "2".
    if (result.ending == ProcessResult::Ending::Signalled)
        return QStringLiteral("signal %1").arg(result.signal);
    return QString::number(result.exitStatus);
}

// Runs one child; a request the runner refuses (a relative path) counts as a launch failure.
QCoro::Task<ProcessResult> runChild(ProcessRequest request, CancelToken token)
{
    vexdigServiceLogger().debug(launchCommandLine(request.program, request.arguments));
    // Only ProcessError is turned into a FailedToStart result, which gives the callers one place
    // to handle launch failures. Other exceptions pass through to them.
    ProcessResult result;
    try {
        result = co_await ProcessRunner::run(std::move(request), token);
    } catch (const ProcessError &error) {
        result.ending = ProcessResult::Ending::FailedToStart;
        result.failureReason = error.description();
    }
    if (result.ending == ProcessResult::Ending::FailedToStart)
        vexdigServiceLogger().error(QStringLiteral("Failed to execute vexdig: ") + result.failureReason);
    co_return result;
}

} // namespace

// ---- errors

VexdigService::ServiceError VexdigService::ServiceError::executionFailed(const QString &message)
{
    // The kind is for code that must tell failures apart; the text, with its fixed prefix, is for
    // people.
    return {Kind::executionFailed, QStringLiteral("Execution failed: ") + message};
}

VexdigService::ServiceError VexdigService::ServiceError::parseError(const QString &message)
{
    return {Kind::parseError, QStringLiteral("Parse error: ") + message};
}

VexdigService::ServiceError VexdigService::ServiceError::binaryNotFound()
{
    return {Kind::binaryNotFound, QStringLiteral("vexdig binary not found")};
}

// ---- one request's place in the runner's line

class VexdigService::Turn {
public:
    // Joins the queue on construction, before any wait, so requests run in the order in which they
    // were made. The service is held by QPointer because a request may outlive it.
    explicit Turn(VexdigService *service) : m_service(service), m_ticket(service->m_nextTicket++)
    {
        service->m_queue.push_back(m_ticket);
    }
    ~Turn()
    {
        if (!m_service)
            return;
        auto &queue = m_service->m_queue;
        // Only the request in front passes the turn on. With tickets 7, 8 and 9 waiting, the end
        // of 7 wakes the others and 8 goes on; if 8 is cancelled first it just leaves the line,
        // and 7 is still running. The ticket is erased before the signal, because the waiters
        // compare themselves with the new front.
        const bool wasRunning = !queue.empty() && queue.front() == m_ticket;
        std::erase(queue, m_ticket);
        if (wasRunning)
            emit m_service->turnPassed();
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

    [[nodiscard]] std::uint64_t ticket() const { return m_ticket; }

private:
    QPointer<VexdigService> m_service;
    std::uint64_t m_ticket;
};

// A token cancelled with the caller's and when the runner is destroyed.
class VexdigService::RequestToken {
public:
    RequestToken(VexdigService *service, const CancelToken &caller) : m_service(service)
    {
        // Passes on the caller's cancellation with its reason, or UserStop if none is recorded. A
        // separate token is needed so that the service can cancel its requests without cancelling
        // the caller's token, which may serve other work.
        CancelNotifier *source = caller.notifier();
        m_link = QObject::connect(source, &CancelNotifier::cancelled, m_token.notifier(),
                                  [token = m_token, source] { token.cancel(source->reason.value_or(CancelReason::UserStop)); });
        // A caller's token cancelled earlier will not signal again, so its state is copied by hand
        // after connecting.
        if (const auto reason = caller.reason())
            m_token.cancel(*reason);
        service->m_activeTokens.append(m_token);
    }
    ~RequestToken()
    {
        // Cutting the link first keeps a later cancellation by the caller from reaching a request
        // that has ended. The entry in the service's list is found by its notifier, which the
        // copies of a token share.
        QObject::disconnect(m_link);
        if (m_service)
            m_service->m_activeTokens.removeIf([this](const CancelToken &t) { return t.notifier() == m_token.notifier(); });
    }
    RequestToken(const RequestToken &) = delete;
    RequestToken &operator=(const RequestToken &) = delete;

    [[nodiscard]] const CancelToken &token() const { return m_token; }

private:
    QPointer<VexdigService> m_service;
    CancelToken m_token;
    QMetaObject::Connection m_link;
};

// ---- construction and lookup

VexdigService::VexdigService(std::optional<QString> executablePath, QObject *parent)
    : VexdigService(std::move(executablePath), installCandidates(), parent)
{
}

VexdigService::VexdigService(std::optional<QString> executablePath, const QStringList &candidates, QObject *parent)
    : QObject(parent)
{
    // A path given explicitly is taken as it is, without looking at the disk. Otherwise the first
    // candidate that is an executable regular file wins, and if there is none the fallback path
    // stays, so that a missing program shows up as a launch failure at the first request.
    if (executablePath) {
        m_executablePath = *executablePath;
        return;
    }
    m_executablePath = kFallbackExecutable;
    for (const QString &candidate : candidates) {
        const QFileInfo file(candidate);
        if (file.isFile() && file.isExecutable()) {
            m_executablePath = candidate;
            break;
        }
    }
}

VexdigService::~VexdigService()
{
    // Goes through a copy of the list: cancelling may resume a request at once, and the end of its
    // RequestToken removes an entry from m_activeTokens during the loop.
    for (const CancelToken &token : QList<CancelToken>(m_activeTokens))
        token.cancel(CancelReason::OwnerGone);
}

QStringList VexdigService::installCandidates()
{
    return {kFallbackExecutable, QStringLiteral("/usr/bin/vexdig"), QDir::homePath() + QStringLiteral("/.local/bin/vexdig")};
}

std::optional<QString> VexdigService::bundledExecutable(const QString &appFolder)
{
    const QString path = appFolder + QStringLiteral("/bin/vexdig");
    // Only tests that a regular file is there, not that it can be executed.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

// ---- argument vectors

QStringList VexdigService::arguments(const Command &command)
{
    // Ends the options, so a query or folder that begins with a dash is read as text: searching
    // for "--force" stays a search. For the same reason the path is joined to its option in a
    // single argument, "--path=" and the folder, and cannot be taken for an option itself.
    const QString endOfOptions = QStringLiteral("--");
    return std::visit(
        Overloaded{
            [&](const SearchCommand &search) {
                // Searching "open file" in /srv/src with 10 results as JSON gives: search,
                // --max-results, 10, --json, --path=/srv/src, --, and "open file" as one argument.
                QStringList list{QStringLiteral("search"), QStringLiteral("--max-results"),
                                 QString::number(search.maxResults), outputFlag(search.options)};
                if (search.folderPath)
                    list << QStringLiteral("--path=") + *search.folderPath;
                return list << endOfOptions << search.query;
            },
            [&](const IndexCommand &index) {
                QStringList list{QStringLiteral("index")};
                if (index.force)
                    list << QStringLiteral("--force");
                return list << endOfOptions << index.folder;
            },
            [&](const SyncCommand &sync) {
                // Synchronising is a side effect of a search, so a search has to be made: the
                // query "sync" and the limit of 1 keep its reply small. That reply is not used;
                // parseProgressLine() drops it by its opening brace.
                return QStringList{QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--max-results"),
                                   QStringLiteral("1"), QStringLiteral("--json"), QStringLiteral("--path=") + sync.folder,
                                   endOfOptions, QStringLiteral("sync")};
            },
        },
        command);
}

VexdigService::Command VexdigService::indexCommand(const QString &folder, bool force)
{
    // An existing store with metadata is synchronised unless `force` is set. A folder without a
    // store gets an index run with `force` as given, and forcing leads to a full index run
    // whatever is there.
    const QString store = folder + QStringLiteral("/.vexdig.db");
    if (!force && QFileInfo::exists(store + QStringLiteral("/metadata.json")))
        return SyncCommand{folder};
    // A store without its metadata is what a failed or cancelled run leaves: only a forced
    // run replaces it.
    return IndexCommand{folder, force || QFileInfo::exists(store)};
}

// ---- progress lines

std::optional<qint64> VexdigService::extractNumber(const QString &text, const QString &pattern)
{
    try {
        const std::optional<TextRegex::Match> match = TextRegex(pattern).firstMatch(text);
        // The number is taken from the first capture group, so a pattern without a group, or one
        // whose group took no part in the match, gives nothing. "Found (\d+)" on "Found 128
        // indexable files" gives 128.
        if (!match || match->groups.size() < 2 || match->start(1) < 0)
            return std::nullopt;
        const QByteArray digits = match->captured(1).toUtf8();
        qint64 value = 0;
        const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
        // The whole capture must be read: a number too large for qint64 sets the error, and digits
        // outside ASCII stop the reader early. Both count as no number.
        if (error != std::errc() || end != digits.constData() + digits.size())
            return std::nullopt;
        return value;
    } catch (const RegexError &) {
        // An invalid pattern is treated like a line without a match.
        return std::nullopt;
    }
}

void VexdigService::parseProgressLine(const QString &line, const ProgressHandler &handler, ProgressLines lines)
{
    if (!handler)
        return;
    // The outer trim works on the text after the colour codes are gone, so blanks between a code
    // and the words disappear too. Without it the tests on the start and end of a line would miss
    // coloured output.
    const QString cleaned = trimmedBlanks(withoutColour(trimmedBlanks(line)));
    // Log records (time-stamped) carry no progress; nor does the reply that ends a sync.
    if (cleaned.isEmpty() || beginsWithTimeStamp(cleaned))
        return;
    if (lines == ProgressLines::sync && cleaned.startsWith(u'{'))
        return;
    bool decided = false;
    std::optional<IndexProgress> report = readIndexLine(cleaned, decided);
    // The index rows come first in a sync as well, and the sync lines are tried only when no row
    // fitted.
    if (!decided && lines == ProgressLines::sync)
        report = readSyncLine(cleaned);
    if (report)
        handler(*report);
}

// ---- requests

QCoro::Task<> VexdigService::awaitTurn(std::uint64_t ticket, CancelToken token)
{
    QPointer<VexdigService> self(this);
    // Needs a ticket that is in the queue, so a Turn must exist before the call. The signal
    // reaches all the waiters, hence the loop: those not yet in front wait again. After each wait
    // `self` is tested before m_queue is read, as the service may be gone. Cancelling the token
    // ends the wait as well.
    while (m_queue.front() != ticket) {
        co_await waitForSignal(this, &VexdigService::turnPassed, token);
        if (!self)
            throw CancelledError(CancelReason::OwnerGone);
    }
}

QCoro::Task<QList<SearchResult>> VexdigService::search(QString query, std::optional<QString> folderPath, int maxResults,
                                                       SearchOptions options, CancelToken token)
{
    QPointer<VexdigService> self(this);
    // Both objects are made before the first wait: the turn fixes this request's place in line,
    // and the token lets the destructor cancel it while it is still waiting. They live until the
    // function ends, so no other child starts before the reply has been parsed.
    const Turn turn(this);
    const RequestToken request(this, token);
    co_await awaitTurn(turn.ticket(), request.token());

    // The limit counts UTF-8 bytes, not characters: 20000 Cyrillic letters take 40000 bytes and
    // exceed 32 KiB. The query is shortened, not refused.
    if (query.toUtf8().size() > kMaxQueryBytes) {
        query = graphemePrefixWithinUtf8(query, kMaxQueryBytes);
        vexdigServiceLogger().debug(QStringLiteral("Query cut to 32 KiB for search"));
    }
    // The program and the limit are copied before the wait, so the messages below describe the
    // child that was really run and need nothing from the service.
    const QString program = m_executablePath;
    const std::chrono::seconds timeLimit = m_searchTimeLimit;
    ProcessRequest child{.program = program,
                         .arguments = arguments(SearchCommand{query, folderPath, maxResults, options}),
                         .timeLimit = timeLimit};
    const ProcessResult result = co_await runChild(std::move(child), request.token());
    if (!self)
        throw CancelledError(CancelReason::OwnerGone);

    switch (result.ending) {
    case ProcessResult::Ending::FailedToStart:
        // The test covers the whole path, folders included. Only a program without "vexdig" in its
        // path gets the runner's own reason in the error.
        if (program.contains(QLatin1String("vexdig")))
            throw ServiceError::binaryNotFound();
        throw ServiceError::executionFailed(result.failureReason);
    case ProcessResult::Ending::TimedOut: {
        const QString message = QStringLiteral("vexdig search timed out after %1 seconds").arg(timeLimit.count());
        vexdigServiceLogger().error(message);
        throw ServiceError::executionFailed(message);
    }
    // Both go on to the common test below, which deals with a bad exit status and with a signal.
    case ProcessResult::Ending::Exited:
    case ProcessResult::Ending::Signalled:
        break;
    }
    if (!result.succeeded()) {
        // Standard error is preferred as the reason; when it is empty, standard output is used, so
        // that a message printed there is not lost.
        QString message = decodeUtf8Lossy(result.standardError);
        if (message.isEmpty())
            message = decodeUtf8Lossy(result.standardOutput);
        vexdigServiceLogger().error(QStringLiteral("vexdig failed with status %1: %2").arg(statusText(result), message));
        throw ServiceError::executionFailed(message);
    }
    vexdigServiceLogger().debug(QStringLiteral("Execution successful"));
    // A child that succeeded can still fail the request here, since an unreadable reply throws a
    // parse error.
    co_return VexdigParser::parseSearchResults(result.standardOutput);
}

QCoro::Task<> VexdigService::index(QString folder, bool force, ProgressHandler progressHandler, CancelToken token)
{
    QPointer<VexdigService> self(this);
    const Turn turn(this);
    const RequestToken request(this, token);
    co_await awaitTurn(turn.ticket(), request.token());

    // Chosen after the wait for the turn, because an earlier request may have changed the folder's
    // store. If two unforced runs for a new folder are queued and the first leaves its metadata
    // behind, the second becomes a sync.
    const Command command = indexCommand(folder, force);
    const ProgressLines lines = std::holds_alternative<SyncCommand>(command) ? ProgressLines::sync : ProgressLines::index;
    // Lines stop reaching the handler once the request is cancelled or has returned.
    const auto open = std::make_shared<bool>(true);
    const CloseOnReturn closeOnReturn{open};
    ProcessRequest child{.program = m_executablePath, .arguments = arguments(command)};
    // Captures copies and not the service, so a late line does not touch a destroyed object.
    // Standard error is not read for progress; it serves as the reason if the run fails.
    child.onLine = [open, progressHandler, lines, cancel = request.token()](ProcessStream stream, const QString &line) {
        if (stream == ProcessStream::StandardOutput && *open && !cancel.isCancelled())
            parseProgressLine(line, progressHandler, lines);
    };
    const ProcessResult result = co_await runChild(std::move(child), request.token());
    if (!self)
        throw CancelledError(CancelReason::OwnerGone);

    // Any launch failure is reported as a missing program, whatever its path; the actual reason is
    // in the log written by runChild().
    if (result.ending == ProcessResult::Ending::FailedToStart)
        throw ServiceError::binaryNotFound();
    // Everything else that is not a success ends here, with standard error as the message. Unlike
    // in a search, standard output does not stand in when that is empty.
    if (!result.succeeded()) {
        const QString message = decodeUtf8Lossy(result.standardError);
        vexdigServiceLogger().error(QStringLiteral("vexdig failed with status %1: %2").arg(statusText(result), message));
        throw ServiceError::executionFailed(message);
    }
    vexdigServiceLogger().debug(QStringLiteral("Indexing completed successfully"));
    // Called directly and not through the line callback, so it comes only after a successful run.
    // The turn is still held at this point: a request made from inside the handler waits until
    // this one has returned.
    if (progressHandler)
        progressHandler(IndexProgress{IndexProgress::Phase::complete, QStringLiteral("✅ Indexing complete!"), {}, {}, 1.0});
}
