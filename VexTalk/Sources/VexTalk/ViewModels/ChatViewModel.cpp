/*
 * Restores the chat window's state from the stored defaults and then keeps it in step with the
 * database, the AI service and the agent. Setters change the field before they emit, so a slot
 * reads the new value from the getter. Database exceptions are caught where they arise and end as
 * log lines, so callers need no handling of their own. Two kinds of work outlast the call that
 * starts them: availability checks are numbered so that an outdated answer is dropped, and a tool
 * confirmation waits on an answer object that is released by the user, a newer request or the
 * destructor.
 */
#include "ViewModels/ChatViewModel.h"

#include "Platform/AppEvents.h"
#include "Platform/CancelledError.h"
#include "Platform/DefaultsStore.h"
#include "Platform/DesktopServices.h"
#include "Services/AISettings.h"
#include "Services/ChatDatabase.h"
#include "Utilities/Clock.h"
#include "Utilities/Formatters.h"
#include "Utilities/VexTalkError.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace {

// Under other key names the values saved earlier would not be found, and the constructor would
// fall back to the home folder, chat mode and agent mode off.
const QString lastActiveFolderPathKey = u"lastActiveFolderPath"_s;
const QString searchModeKey = u"searchMode"_s;
const QString agentModeEnabledKey = u"agentModeEnabled"_s;

} // namespace

// These texts are both the stored default and the value QML sees. They have to match what
// searchModeFromRawValue accepts, or a saved search mode would come back as chat.
QString rawValue(SearchMode mode) { return mode == SearchMode::search ? u"Search"_s : u"Chat"_s; }

// The comparison is case-sensitive, so "chat" gives nothing. The constructor then falls back to
// chat mode, while setSearchModeText keeps the current mode.
std::optional<SearchMode> searchModeFromRawValue(const QString &text)
{
    if (text == u"Chat")
        return SearchMode::chat;
    if (text == u"Search")
        return SearchMode::search;
    return std::nullopt;
}

ChatViewModel::ChatViewModel(ChatServices services, QObject *parent)
    : ChatViewModel(std::move(services), ChatDatabase::shared(), DefaultsStore::shared(), AISettings::shared(),
                    QtFileDialogs::shared(), Timings{}, parent)
{
}

ChatViewModel::ChatViewModel(ChatServices services, ChatDatabase &database, DefaultsStore &defaults,
                             AISettings &settings, FileDialogs &fileDialogs, Timings timings, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_database(database), m_defaults(defaults),
      m_settings(settings), m_fileDialogs(fileDialogs), m_timings(timings)
{
    // The restored values go straight into the fields: the setters would write the defaults again
    // and emit signals during construction.
    m_activeFolderPath = m_defaults.stringValue(lastActiveFolderPathKey).value_or(QDir::homePath());
    // A missing key becomes an empty text, which is no mode's name, so an absent and an unknown
    // value both end in chat mode.
    m_searchMode = searchModeFromRawValue(m_defaults.stringValue(searchModeKey).value_or(QString()))
                       .value_or(SearchMode::chat);
    m_agentModeEnabled = m_defaults.boolValue(agentModeEnabledKey).value_or(false);

    if (ChatAgent *agent = m_services.agentService.get()) {
        // The hook may be called after the view model is gone, so it holds a QPointer and then
        // answers false, which refuses the tool call. The inner lambda captures nothing, so its
        // coroutine does not depend on the temporary closure it was started from.
        agent->setOnConfirmationRequired([self = QPointer<ChatViewModel>(this)](ToolCall call) -> QCoro::Task<bool> {
            if (!self)
                return []() -> QCoro::Task<bool> { co_return false; }();
            return self->requestToolConfirmation(std::move(call));
        });
        agent->setWorkingDirectory(m_activeFolderPath);
    }

    // Set before the watcher is connected, so later directory changes are compared with a real
    // first result and not with the field's initial false.
    m_folderIndexed = isFolderIndexed();
    watchActiveFolder();
    connect(&m_folderWatcher, &QFileSystemWatcher::directoryChanged, this, &ChatViewModel::refreshFolderIndexed);

    // A zero-interval single shot fires once control is back in the event loop, and starting it
    // again while it waits only restarts it. Three settings signals emitted in one go therefore
    // lead to one check.
    m_settingsChangeCheck.setSingleShot(true);
    m_settingsChangeCheck.setInterval(0);
    connect(&m_settingsChangeCheck, &QTimer::timeout, this, [this] { checkAIAvailability(); });
    for (const auto signal : {&AISettings::effectiveValuesChanged, &AISettings::apiKeyChanged})
        connect(&settings, signal, &m_settingsChangeCheck, qOverload<>(&QTimer::start));

    followConversationRules();
    // The returned task is dropped on purpose: a QCoro task begins at once and goes on without its
    // owner.
    checkAIAvailability();
    loadThreads();
    // An empty or unreadable database leaves no conversation selected; none is created here.
    if (!m_threads.isEmpty()) {
        setCurrentThreadId(m_threads.first().id);
        loadMessages(m_threads.first().id);
    }
}

ChatViewModel::~ChatViewModel()
{
    // Releases a waiting confirmation with a refusal; otherwise its coroutine would stay suspended
    // on an answer nobody can give any more. It comes first, while the object is still whole and
    // can emit.
    answerToolConfirmation(false);
    for (const ExchangePtr &exchange : std::as_const(m_runningExchanges))
        exchange->token.cancel(CancelReason::OwnerGone);
    if (m_indexingRun)
        m_indexingRun->token.cancel(CancelReason::OwnerGone);
}

// The list is built anew at every read, and QML reads again only on `threadsChanged`, so code that
// edits `m_threads` in place has to emit that signal itself. A missing category appears as an
// empty text.
QVariantList ChatViewModel::threadItems() const
{
    QVariantList items;
    for (const ChatThread &thread : m_threads) {
        items.append(QVariantMap{{u"id"_s, thread.id},
                                 {u"title"_s, thread.title},
                                 {u"displayTitle"_s, thread.displayTitle()},
                                 {u"category"_s, thread.category.value_or(QString())},
                                 {u"isPinned"_s, thread.isPinned},
                                 {u"formattedDate"_s, thread.formattedDate()}});
    }
    return items;
}

// The id changes before the messages are loaded, so a slot connected directly to
// `currentThreadIdChanged` still sees the previous conversation's messages. The id is not checked
// against the list.
void ChatViewModel::selectThread(const QString &threadId)
{
    setCurrentThreadId(threadId);
    loadMessages(threadId);
}

void ChatViewModel::setInputText(const QString &text)
{
    // Stops the round trip with a bound text field: the field's echo of the same text ends here
    // instead of emitting again.
    if (m_inputText == text)
        return;
    m_inputText = text;
    emit inputTextChanged();
}

void ChatViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

// The path signal goes out before the index test runs, so its direct slots still read the old
// folder's `folderIndexed`; a second signal follows if that value differs. The agent is not told
// from here.
void ChatViewModel::setActiveFolderPath(const QString &folder)
{
    const bool changed = m_activeFolderPath != folder;
    m_activeFolderPath = folder;
    m_defaults.setString(lastActiveFolderPathKey, folder);
    if (!changed)
        return;
    emit activeFolderPathChanged();
    watchActiveFolder();
    refreshFolderIndexed();
}

void ChatViewModel::setSearchMode(SearchMode mode)
{
    const bool changed = m_searchMode != mode;
    m_searchMode = mode;
    m_defaults.setString(searchModeKey, rawValue(mode));
    if (changed)
        emit searchModeChanged();
}

void ChatViewModel::setSearchModeText(const QString &text)
{
    if (const std::optional<SearchMode> mode = searchModeFromRawValue(text))
        setSearchMode(*mode);
}

void ChatViewModel::setOllamaAvailable(bool available)
{
    if (m_ollamaAvailable == available)
        return;
    m_ollamaAvailable = available;
    emit ollamaAvailableChanged();
}

// The folder is handed over even when the mode was already on, so enabling it again brings the
// agent to the current active folder.
void ChatViewModel::setAgentModeEnabled(bool enabled)
{
    const bool changed = m_agentModeEnabled != enabled;
    m_agentModeEnabled = enabled;
    m_defaults.setBool(agentModeEnabledKey, enabled);
    if (enabled && m_services.agentService)
        m_services.agentService->setWorkingDirectory(m_activeFolderPath);
    if (changed)
        emit agentModeEnabledChanged();
}

void ChatViewModel::setDocumentStats(const DocumentStats &stats)
{
    if (m_documentStats == stats)
        return;
    m_documentStats = stats;
    emit documentStatsChanged();
}

void ChatViewModel::setIndexingProgress(const std::optional<IndexingProgress> &progress)
{
    if (m_indexingProgress == progress)
        return;
    m_indexingProgress = progress;
    emit indexingProgressChanged();
}

void ChatViewModel::setIndexingPercentComplete(double share)
{
    if (m_indexingPercentComplete == share)
        return;
    m_indexingPercentComplete = share;
    emit indexingPercentCompleteChanged();
}

// Emits on every call, without comparing the lists as the neighbouring setters do.
void ChatViewModel::setAttachedFiles(QList<AttachedFile> files)
{
    m_attachedFiles = std::move(files);
    emit attachedFilesChanged();
}

void ChatViewModel::setSearchFilters(const SearchFilters &filters)
{
    if (m_searchFilters == filters)
        return;
    m_searchFilters = filters;
    emit searchFiltersChanged();
}

// For the active folder "/srv/docs" this tests "/srv/docs/.vexdig.db". The disk is asked every
// time; `folderIndexed()` returns the last published result instead.
bool ChatViewModel::isFolderIndexed() const
{
    return QFileInfo::exists(QDir(m_activeFolderPath).filePath(u".vexdig.db"_s));
}

// Runs for every change the watcher reports in the folder, so comparing with the cached flag keeps
// unrelated files from causing signals.
void ChatViewModel::refreshFolderIndexed()
{
    const bool indexed = isFolderIndexed();
    if (indexed == m_folderIndexed)
        return;
    m_folderIndexed = indexed;
    emit folderIndexedChanged();
}

// The old path is removed first, because the watcher collects paths and would go on reporting the
// previous folder. The guards keep an empty list and a path that is no directory away from it, as
// QFileSystemWatcher warns about an empty list.
void ChatViewModel::watchActiveFolder()
{
    if (const QStringList watched = m_folderWatcher.directories(); !watched.isEmpty())
        m_folderWatcher.removePaths(watched);
    if (QFileInfo(m_activeFolderPath).isDir())
        m_folderWatcher.addPath(m_activeFolderPath);
}

// Draws the check's number at the call, so an earlier check is outdated from this moment on, even
// before the new one has an answer.
QCoro::Task<> ChatViewModel::checkAIAvailability()
{
    return runAvailabilityCheck(QPointer<ChatViewModel>(this), m_services.aiService.get(), ++m_latestAvailabilityCheck);
}

// Static, with the QPointer, the client and the number as parameters, so that the coroutine uses
// no `this` after it resumes. Without a client the published value stays as it was.
QCoro::Task<> ChatViewModel::runAvailabilityCheck(QPointer<ChatViewModel> self, ChatAIClient *client, quint64 check)
{
    if (!client)
        co_return;
    bool available = false;
    // A probe that throws counts as a service that is not available.
    try {
        auto task = client->isAvailable(CancelToken());
        available = co_await std::move(task);
    } catch (const std::exception &) {
        available = false;
    }
    // The pointer has to be tested before the number is read through it. If checks 4 and 5 overlap
    // and 5 answers first, the late answer of 4 differs from the latest number 5 and is dropped.
    if (!self || check != self->m_latestAvailabilityCheck)
        co_return;
    self->setOllamaAvailable(available);
    if (!available && self->m_searchMode == SearchMode::chat)
        self->m_logger.info(u"AI service not available - AI responses will be disabled"_s);
}

void ChatViewModel::loadThreads()
{
    try {
        // When the read throws, setThreads is not reached, so the earlier list stays published.
        setThreads(m_database.getAllThreads());
        m_logger.info(u"Loaded %1 threads"_s.arg(m_threads.size()));
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to load threads: "_s + errorDescription(error));
    }
}

void ChatViewModel::loadMessages(const QString &threadId)
{
    try {
        m_messages.reset(m_database.getMessages(threadId));
        m_logger.info(u"Loaded %1 messages for thread %2"_s.arg(m_messages.count()).arg(threadId));
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to load messages: "_s + errorDescription(error));
        // Unlike the thread list, the messages are emptied on failure, since the old ones may
        // belong to another conversation than the one now selected.
        m_messages.reset({});
    }
}

QCoro::Task<bool> ChatViewModel::requestToolConfirmation(ToolCall call)
{
    // Has to run before the new request is stored: it clears both confirmation fields and would
    // otherwise refuse the call that has just arrived.
    answerToolConfirmation(false);
    auto answer = std::make_shared<ToolConfirmationAnswer>();
    m_toolConfirmationContinuation = answer;
    m_pendingToolConfirmation = std::move(call);
    // The answer has to come after this signal has been delivered, since listening for it begins
    // in awaitAnswer below.
    emit pendingToolConfirmationChanged();
    return awaitAnswer(std::move(answer));
}

// The coroutine owns a share of the answer object, which keeps it alive after
// answerToolConfirmation has given up the member. It uses nothing of the view model and can finish
// after that is gone.
QCoro::Task<bool> ChatViewModel::awaitAnswer(std::shared_ptr<ToolConfirmationAnswer> answer)
{
    const bool allowed = co_await qCoro(answer.get(), &ToolConfirmationAnswer::answered);
    co_return allowed;
}

void ChatViewModel::confirmToolCall() { answerToolConfirmation(true); }

void ChatViewModel::denyToolCall() { answerToolConfirmation(false); }

// With nothing pending this does nothing and emits nothing, so a second click or a stop without a
// request has no effect.
void ChatViewModel::answerToolConfirmation(bool allowed)
{
    // Both fields are cleared before the waiting caller resumes.
    std::shared_ptr<ToolConfirmationAnswer> answer = std::move(m_toolConfirmationContinuation);
    m_toolConfirmationContinuation.reset();
    if (m_pendingToolConfirmation) {
        m_pendingToolConfirmation.reset();
        emit pendingToolConfirmationChanged();
    }
    // Comes last because the resumed caller may ask for its next tool call right away and fill
    // both fields again; clearing them afterwards would lose that request. The local pointer keeps
    // the object alive during its own signal.
    if (answer)
        emit answer->answered(allowed);
}

void ChatViewModel::setCurrentThreadId(const std::optional<QString> &threadId)
{
    if (m_currentThreadId == threadId)
        return;
    m_currentThreadId = threadId;
    emit currentThreadIdChanged();
}

void ChatViewModel::setThreads(QList<ChatThread> threads)
{
    m_threads = std::move(threads);
    emit threadsChanged();
}

void ChatViewModel::setSavedQueries(QList<SavedQuery> queries)
{
    m_savedQueries = std::move(queries);
    emit savedQueriesChanged();
}

// The new conversation is put at the top by hand, without reading the list again. If the database
// refuses it, the list, the selection and the shown messages all stay as they were.
void ChatViewModel::createNewThread()
{
    ChatThread thread;
    try {
        thread = m_database.createThread(generateThreadTitle(), m_activeFolderPath);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to create thread: "_s + errorDescription(error));
        return;
    }
    QList<ChatThread> threads = m_threads;
    threads.prepend(thread);
    setThreads(std::move(threads));
    setCurrentThreadId(thread.id);
    loadMessages(thread.id);
    m_logger.info(u"Created new thread: "_s + thread.id);
    // With `this` as the timer's context, a view model destroyed within the delay posts no focus
    // event.
    QTimer::singleShot(m_timings.focusDelay, this, [] { AppEvents::shared().post(u"focusInputField"_s); });
}

// The title is a time down to the minute, so two conversations made in the same minute share it
// and have to be told apart by id.
QString ChatViewModel::generateThreadTitle() { return formatDatePattern(Clock::now(), u"MMM d, h:mm a"_s); }

void ChatViewModel::updateThreadCategory(const QString &threadId, const std::optional<QString> &category)
{
    try {
        m_database.updateThreadCategory(threadId, category);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to update thread category: "_s + errorDescription(error));
        return;
    }
    // A thread missing from the list was still updated in the database; only the published list
    // has nothing to change.
    if (const std::optional<qsizetype> index = firstIndexById(m_threads, threadId)) {
        m_threads[*index].category = category;
        emit threadsChanged();
    }
    m_logger.info(u"Updated thread %1 category to: %2"_s.arg(threadId, category.value_or(u"none"_s)));
}

void ChatViewModel::toggleThreadPin(const QString &threadId)
{
    bool pinned = false;
    try {
        // The new state comes from the database and is not the negated local flag, so a stale list
        // cannot turn the pin the wrong way.
        pinned = m_database.toggleThreadPin(threadId);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to toggle pin: "_s + errorDescription(error));
        return;
    }
    if (const std::optional<qsizetype> index = firstIndexById(m_threads, threadId))
        m_threads[*index].isPinned = pinned;
    // Read again in full, where renaming edits in place, so that the list takes the order the
    // database gives after the change.
    loadThreads();
    m_logger.info(u"Thread %1 pinned: %2"_s.arg(threadId, pinned ? u"true"_s : u"false"_s));
}

void ChatViewModel::deleteThread(const QString &threadId)
{
    try {
        m_database.deleteThread(threadId);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to delete thread: "_s + errorDescription(error));
        return;
    }
    QList<ChatThread> threads = m_threads;
    removeById(threads, threadId);
    setThreads(std::move(threads));
    // Deleting another conversation leaves the selection alone. With A selected, [A, B] moves on
    // to B, while [A] alone leads to a new conversation. The shortened list is published first, so
    // `first()` cannot be the deleted one.
    if (m_currentThreadId == threadId) {
        if (!m_threads.isEmpty())
            selectThread(m_threads.first().id);
        else
            createNewThread();
    }
    m_logger.info(u"Deleted thread: "_s + threadId);
}

void ChatViewModel::renameThread(const QString &threadId, const QString &title)
{
    try {
        m_database.updateThreadTitle(threadId, title);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to rename thread: "_s + errorDescription(error));
        return;
    }
    if (const std::optional<qsizetype> index = firstIndexById(m_threads, threadId)) {
        m_threads[*index].title = title;
        emit threadsChanged();
    }
    m_logger.info(u"Renamed thread %1 to: %2"_s.arg(threadId, title));
}

void ChatViewModel::loadSavedQueries()
{
    try {
        setSavedQueries(m_database.getAllSavedQueries());
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to load saved queries: "_s + errorDescription(error));
    }
}

void ChatViewModel::loadSearchHistory()
{
    try {
        // At most 20 entries are asked for. If the read throws, the assignment and the signal are
        // both skipped and the earlier history stays.
        m_searchHistory = m_database.getSearchHistory(20);
        emit searchHistoryChanged();
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to load search history: "_s + errorDescription(error));
    }
}

// Fills the composer and the filters but sends nothing. The filters start from an empty set, so
// what was set before does not mix with the saved search.
void ChatViewModel::loadSavedQuery(const SavedQuery &query)
{
    setInputText(query.query);
    SearchFilters filters;
    if (query.fileTypeFilter)
        filters.fileTypes.insert(*query.fileTypeFilter);
    filters.pathPattern = query.pathFilter;
    setSearchFilters(filters);
    // Noting the use comes after the search has been applied, so a failed write costs only the
    // updated time and the reload, not the search itself.
    try {
        m_database.updateSavedQueryLastUsed(query.id);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to update query last used: "_s + errorDescription(error));
        return;
    }
    loadSavedQueries();
}

void ChatViewModel::toggleSavedQueryFavorite(const SavedQuery &query)
{
    bool favorite = false;
    try {
        favorite = m_database.toggleSavedQueryFavorite(query.id);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to toggle query favorite: "_s + errorDescription(error));
        return;
    }
    // Edited in place without a reload, so the entry keeps its position in the list.
    if (const std::optional<qsizetype> index = firstIndexById(m_savedQueries, query.id)) {
        m_savedQueries[*index].isFavorite = favorite;
        emit savedQueriesChanged();
    }
}

void ChatViewModel::deleteSavedQuery(const SavedQuery &query)
{
    try {
        m_database.deleteSavedQuery(query.id);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to delete query: "_s + errorDescription(error));
        return;
    }
    QList<SavedQuery> queries = m_savedQueries;
    removeById(queries, query.id);
    setSavedQueries(std::move(queries));
    m_logger.info(u"Deleted query: "_s + query.name);
}

// The list is emptied after the database has been, so a failed clear leaves the shown history
// matching the stored one.
void ChatViewModel::clearSearchHistory()
{
    try {
        m_database.clearSearchHistory();
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to clear search history: "_s + errorDescription(error));
        return;
    }
    m_searchHistory.clear();
    emit searchHistoryChanged();
    m_logger.info(u"Search history cleared"_s);
}

bool ChatViewModel::saveCurrentSearch(const QString &name, QString *failure)
{
    // The text is not trimmed here, so a composer holding only spaces counts as text. `failure`
    // stays untouched on this return, which lets a caller tell an empty composer from a failed
    // store.
    if (m_inputText.isEmpty())
        return false;
    std::optional<QString> fileType;
    // A saved search holds one file type, while the filter is a set without a fixed order. Sorting
    // makes the choice repeatable: "txt" and "md" store "md".
    if (!m_searchFilters.fileTypes.isEmpty()) {
        QStringList types = m_searchFilters.fileTypes.values();
        std::sort(types.begin(), types.end());
        fileType = types.first();
    }
    SavedQuery saved;
    try {
        saved = m_database.createSavedQuery(name, m_inputText, fileType, m_searchFilters.pathPattern);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to save query: "_s + errorDescription(error));
        if (failure)
            *failure = errorDescription(error);
        return false;
    }
    QList<SavedQuery> queries = m_savedQueries;
    queries.prepend(saved);
    setSavedQueries(std::move(queries));
    m_logger.info(u"Saved query: "_s + name);
    return true;
}
