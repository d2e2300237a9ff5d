// The chat window's one observable object: the current conversation and the thread list, the
// composer, the active folder and the modes, the pending tool confirmation, the search filters
// with the saved searches and the search history, and the services it works through. Store
// changes are written first; the published lists change only when the write succeeded.
// Main thread; work it starts holds it by QPointer and ends quietly once it is gone.
//
// Every accepted send is one exchange with its own CancelToken, taken by its requests, the
// agent run and the folder search. Only the current exchange changes `isLoading`,
// `generatingMessageId` and the generation task; a stopped exchange drops its later pieces
// and its result, and each answer is stored once, under the thread where it was asked.
//
//   ChatViewModel model(makeApplicationChatServices());
//   model.createNewThread();
//   model.setSearchMode(u"Search"_s);
//   model.setInputText(u"where is the parser?"_s);
//   co_await model.sendMessage();
#pragma once

#include "Models/AttachedFile.h"
#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"
#include "Models/IndexingProgress.h"
#include "Models/SavedQuery.h"
#include "Models/SearchFilters.h"
#include "Models/SearchHistoryEntry.h"
#include "Models/ToolCall.h"
#include "Platform/Logger.h"
#include "ViewModels/ChatServices.h"
#include "Utilities/StreamingBuffer.h"
#include "ViewModels/MarkdownDocument.h"
#include "ViewModels/MessageListModel.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AISettings;
class ChatDatabase;
class DefaultsStore;
class FileDialogs;
class QMimeData;
class OCRTextFieldController;

enum class SearchMode { chat, search };
// "Chat" and "Search".
[[nodiscard]] QString rawValue(SearchMode mode);
// The mode of exactly "Chat" or "Search"; nothing for any other text.
[[nodiscard]] std::optional<SearchMode> searchModeFromRawValue(const QString &text);

struct DocumentStats {
    qint64 totalChunks = 0;
    qint64 totalFiles = 0;
    bool operator==(const DocumentStats &) const = default;
};

// Removal and lookup by `id` in a list of records, shared by the thread and message lists.
template<typename Record>
void removeById(QList<Record> &list, const QString &id)
{
    list.removeIf([&id](const Record &record) { return record.id == id; });
}
template<typename Record>
[[nodiscard]] std::optional<qsizetype> firstIndexById(const QList<Record> &list, const QString &id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].id == id)
            return i;
    }
    return std::nullopt;
}

// The one-shot answer a suspended confirmation request waits for.
class ToolConfirmationAnswer : public QObject {
    Q_OBJECT
signals:
    void answered(bool allowed);
};

class ChatViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(MessageListModel *messages READ messageModel CONSTANT)
    Q_PROPERTY(QVariantList threads READ threadItems NOTIFY threadsChanged)
    Q_PROPERTY(QString currentThreadId READ currentThreadIdText NOTIFY currentThreadIdChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString activeFolderPath READ activeFolderPath WRITE setActiveFolderPath NOTIFY activeFolderPathChanged)
    Q_PROPERTY(bool folderIndexed READ folderIndexed NOTIFY folderIndexedChanged)
    Q_PROPERTY(double indexingPercentComplete READ indexingPercentComplete NOTIFY indexingPercentCompleteChanged)
    Q_PROPERTY(QString generatingMessageId READ generatingMessageIdText NOTIFY generatingMessageIdChanged)
    Q_PROPERTY(QString searchMode READ searchModeText WRITE setSearchModeText NOTIFY searchModeChanged)
    Q_PROPERTY(bool ollamaAvailable READ ollamaAvailable NOTIFY ollamaAvailableChanged)
    Q_PROPERTY(bool agentModeEnabled READ agentModeEnabled WRITE setAgentModeEnabled NOTIFY agentModeEnabledChanged)
    Q_PROPERTY(bool hasPendingToolConfirmation READ hasPendingToolConfirmation NOTIFY pendingToolConfirmationChanged)
    // What the chat window's frame reads: the pending call in its JSON form and the indexing
    // report as a map with the record's field names and the phase's case name (each null while
    // absent).
    Q_PROPERTY(QVariant pendingToolConfirmation READ pendingToolConfirmationValue NOTIFY pendingToolConfirmationChanged)
    Q_PROPERTY(QVariant indexingProgress READ indexingProgressValue NOTIFY indexingProgressChanged)
    // The header's folder name (the path after its last "/") and whether a search filter is set.
    Q_PROPERTY(QString activeFolderName READ activeFolderName NOTIFY activeFolderPathChanged)
    Q_PROPERTY(bool searchFiltersActive READ searchFiltersActive NOTIFY searchFiltersChanged)
    // The filters' one-line summary ("Types: md • Path: src"), "No filters" without any.
    Q_PROPERTY(QString searchFiltersDescription READ searchFiltersDescription NOTIFY searchFiltersChanged)

public:
    // Timings that tests shorten: the input focus after a new thread, the limits of a
    // streamed answer without and with attached images, and how long the completed and the
    // cancelled indexing displays stay.
    struct Timings {
        std::chrono::milliseconds focusDelay{100};
        std::chrono::milliseconds streamingLimit{std::chrono::seconds(120)};
        std::chrono::milliseconds imageStreamingLimit{std::chrono::seconds(180)};
        std::chrono::milliseconds indexingCompleteDisplay{std::chrono::seconds(2)};
        std::chrono::milliseconds indexingCancelledDisplay{std::chrono::seconds(1)};
    };

    // Over ChatDatabase::shared(), DefaultsStore::shared(), AISettings::shared() and
    // QtFileDialogs::shared().
    explicit ChatViewModel(ChatServices services, QObject *parent = nullptr);
    // Every published change of `settings` runs the availability check again.
    ChatViewModel(ChatServices services, ChatDatabase &database, DefaultsStore &defaults, AISettings &settings,
                  FileDialogs &fileDialogs, Timings timings, QObject *parent = nullptr);
    ~ChatViewModel() override;

    // Published state.
    [[nodiscard]] MessageListModel *messageModel() { return &m_messages; }
    [[nodiscard]] const QList<ChatMessage> &messages() const { return m_messages.messages(); }
    [[nodiscard]] const QList<ChatThread> &threads() const { return m_threads; }
    [[nodiscard]] QVariantList threadItems() const;
    [[nodiscard]] const std::optional<QString> &currentThreadId() const { return m_currentThreadId; }
    [[nodiscard]] QString currentThreadIdText() const { return m_currentThreadId.value_or(QString()); }
    // Selects a conversation and loads its messages (the sidebar's thread row).
    Q_INVOKABLE void selectThread(const QString &threadId);
    [[nodiscard]] const QString &inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    [[nodiscard]] QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    void setErrorMessage(const std::optional<QString> &message);
    [[nodiscard]] const QString &activeFolderPath() const { return m_activeFolderPath; }
    // Writes "lastActiveFolderPath" on every call, an unchanged folder included.
    void setActiveFolderPath(const QString &folder);
    [[nodiscard]] const DocumentStats &documentStats() const { return m_documentStats; }
    void setDocumentStats(const DocumentStats &stats);
    [[nodiscard]] const std::optional<IndexingProgress> &indexingProgress() const { return m_indexingProgress; }
    void setIndexingProgress(const std::optional<IndexingProgress> &progress);
    [[nodiscard]] double indexingPercentComplete() const { return m_indexingPercentComplete; }
    void setIndexingPercentComplete(double share);
    [[nodiscard]] const std::optional<QString> &generatingMessageId() const { return m_generatingMessageId; }
    [[nodiscard]] QString generatingMessageIdText() const { return m_generatingMessageId.value_or(QString()); }
    // Whether an agent run is the current generation task.
    [[nodiscard]] bool hasCurrentGenerationTask() const { return m_currentGenerationTask != nullptr; }
    [[nodiscard]] SearchMode searchMode() const { return m_searchMode; }
    // Writes "searchMode" on every call.
    void setSearchMode(SearchMode mode);
    [[nodiscard]] QString searchModeText() const { return rawValue(m_searchMode); }
    // A text that is no mode's raw value is ignored.
    void setSearchModeText(const QString &text);
    [[nodiscard]] bool ollamaAvailable() const { return m_ollamaAvailable; }
    [[nodiscard]] bool agentModeEnabled() const { return m_agentModeEnabled; }
    // Writes "agentModeEnabled" on every call; switching on hands the folder to the agent.
    void setAgentModeEnabled(bool enabled);
    [[nodiscard]] const std::optional<ToolCall> &pendingToolConfirmation() const { return m_pendingToolConfirmation; }
    [[nodiscard]] bool hasPendingToolConfirmation() const { return m_pendingToolConfirmation.has_value(); }
    [[nodiscard]] bool hasToolConfirmationContinuation() const { return m_toolConfirmationContinuation != nullptr; }
    [[nodiscard]] const QList<AttachedFile> &attachedFiles() const { return m_attachedFiles; }
    void setAttachedFiles(QList<AttachedFile> files);
    [[nodiscard]] const SearchFilters &searchFilters() const { return m_searchFilters; }
    void setSearchFilters(const SearchFilters &filters);
    [[nodiscard]] const QList<SavedQuery> &savedQueries() const { return m_savedQueries; }
    [[nodiscard]] const QList<SearchHistoryEntry> &searchHistory() const { return m_searchHistory; }

    // The one index test of the active folder: anything named ".vexdig.db" inside it.
    [[nodiscard]] bool isFolderIndexed() const;
    [[nodiscard]] bool folderIndexed() const { return m_folderIndexed; }
    // Runs the index test again (the window became active, an indexing run ended).
    Q_INVOKABLE void refreshFolderIndexed();

    // Asks the AI service and publishes the answer; the latest check's answer wins.
    QCoro::Task<> checkAIAvailability();

    void loadThreads();
    void loadMessages(const QString &threadId);

    // The agent's confirmation hook: shows the call and waits for the user's answer. A request
    // made while another is pending first answers that one with false.
    [[nodiscard]] QCoro::Task<bool> requestToolConfirmation(ToolCall call);
    Q_INVOKABLE void confirmToolCall();
    Q_INVOKABLE void denyToolCall();

    // Conversations.
    Q_INVOKABLE void createNewThread();
    [[nodiscard]] static QString generateThreadTitle();
    void updateThreadCategory(const QString &threadId, const std::optional<QString> &category);
    Q_INVOKABLE void toggleThreadPin(const QString &threadId);
    Q_INVOKABLE void deleteThread(const QString &threadId);
    Q_INVOKABLE void renameThread(const QString &threadId, const QString &title);

    // Saved searches and the search history.
    void loadSavedQueries();
    void loadSearchHistory();
    void loadSavedQuery(const SavedQuery &query);
    void toggleSavedQueryFavorite(const SavedQuery &query);
    void deleteSavedQuery(const SavedQuery &query);
    Q_INVOKABLE void clearSearchHistory();
    // Whether a saved search was stored (an empty composer stores nothing); a failed store
    // puts its description into `failure`, when given.
    bool saveCurrentSearch(const QString &name, QString *failure = nullptr);

    // Sending. Sends the composer text (spaces and tabs trimmed) and waits until its answer
    // has ended; refused without text and, with a banner, in a folder without index.
    QCoro::Task<> sendMessage();
    // Ends the current exchange at once: a pending confirmation is denied, its requests are
    // cancelled and the message being generated is marked, stored and no longer generated.
    Q_INVOKABLE void stopGeneration();
    // The input history: records a sent text (white space and line breaks trimmed, no
    // repeat of the newest, at most 100) and browses it, keeping the draft in `tempInput`.
    void addToHistory(const QString &text);
    Q_INVOKABLE void navigateHistoryUp();
    Q_INVOKABLE void navigateHistoryDown();
    [[nodiscard]] const QStringList &queryHistory() const { return m_queryHistory; }
    [[nodiscard]] int historyIndex() const { return m_historyIndex; }
    [[nodiscard]] const QString &tempInput() const { return m_tempInput; }
    // The (role, content) pairs of the last 8 messages before the newest one.
    [[nodiscard]] QList<ConversationEntry> buildConversationHistory() const;
    // The attached files' context texts for the query; nothing without attachments.
    [[nodiscard]] std::optional<QString> buildFileContext() const;
    void clearAttachedFiles();

    // Message actions. Regenerating and editing re-ask through `sendMessage()`; they change
    // nothing while an exchange runs, for a text that would not be sent or in a folder without
    // index (which shows the send's banner).
    Q_INVOKABLE void deleteMessage(const QString &messageId);
    // Removes the last answer and its question and asks the question again.
    QCoro::Task<> regenerateLastResponse();
    // Removes the user message `messageId` and everything after it and asks `newContent`.
    QCoro::Task<> editMessage(QString messageId, QString newContent);

    // Attachments and where they come from. Each call changes `attachedFiles` at most once.
    // Attaches the local files among `urls` in order; one already attached (by path) or
    // unreadable is skipped silently.
    Q_INVOKABLE void addFiles(const QList<QUrl> &urls);
    // Removes every attachment with the id `fileId`.
    Q_INVOKABLE void removeFile(const QString &fileId);
    // A drop on the chat column, its items applied in order: the local files of its URLs when
    // it carries any (the paths' text beside them is ignored), else its plain text into the
    // composer. Whether anything was taken.
    bool handleDrop(const QMimeData *mimeData);
    // The same for a drop's parts as QML's drop event hands them over: its URLs and, when
    // `hasText`, its plain text.
    Q_INVOKABLE bool handleDroppedItems(const QList<QUrl> &urls, const QString &text, bool hasText);
    // An existing folder becomes the active folder and the agent's, in a new thread, without
    // indexing; anything else is attached.
    void addDroppedFile(const QUrl &url);
    // Lets the user select a screen region and attaches the capture; returns once the tool
    // runs. A failure to run it is printed on standard output.
    Q_INVOKABLE void captureScreenshot();
    // Shows the open dialog without blocking; the chosen files are attached in its order.
    Q_INVOKABLE void openFilePicker();
    // The open dialog's one name filter: the glob patterns of every text (source code among
    // them), JSON, XML, YAML, image and PDF type and of the archive types themselves.
    [[nodiscard]] static QString attachableFilesFilter();

    // Exports. The transcript of `messages`; nothing without messages.
    [[nodiscard]] std::optional<QString> exportChatAsMarkdown() const;
    // The export service's document of the current thread into its save dialog; a warning
    // without a current thread.
    Q_INVOKABLE void exportCurrentThread();
    // The same document onto the clipboard; nothing without a current thread.
    Q_INVOKABLE void copyCurrentThread();
    // The export panel: composes the transcript once, asks where to save it and writes it;
    // a failed write shows "Export failed: " and the reason. Ends when the dialog has ended,
    // with `exportPanelClosed`.
    QCoro::Task<> runExportPanel();
    // Starts the export panel and returns at once.
    Q_INVOKABLE void showExportPanel();

    // Folder choice and indexing (ChatFolderIndexing.cpp). A folder taken from the chooser or
    // a drop becomes the active folder and the agent's, in a new conversation. One indexing
    // run at a time, and none while a send is loading; its reports arrive from any thread
    // and are applied in order on the main thread. Cancelling drops later reports and stops
    // the run; `isLoading` stays true until the indexer has returned.
    //
    // The folder chooser, once at a time, starting at the active folder; no run. Emits
    // `folderChooserClosed` when it ends, chosen or not.
    Q_INVOKABLE void chooseFolder();
    QCoro::Task<> chooseActiveFolder();
    // The window's folder drop (text/uri-list): false without a URL, else true at once. Only
    // the first URL counts: an existing folder (links followed) becomes the active folder and
    // is indexed (not forced); anything else does nothing.
    Q_INVOKABLE bool handleFolderDrop(const QList<QUrl> &urls);
    // One run over the active folder, returning when it has ended; refused (logged) while
    // `isLoading`. Never throws: a failure ends in the banner.
    QCoro::Task<> indexCurrentFolder(bool force);
    Q_INVOKABLE void indexFolder(bool force);
    // Shows the cancelled display at the current share and stops the run, if one is going.
    Q_INVOKABLE void cancelIndexing();

    [[nodiscard]] ChatAgent *agentService() const { return m_services.agentService.get(); }
    // The chat database the view model works on (the sidebar reads its previews there).
    [[nodiscard]] ChatDatabase &database() const { return m_database; }

    // The conversation view (ChatComposer.cpp). QML cannot await a coroutine: the starters
    // begin `sendMessage()`, `regenerateLastResponse()` and `editMessage()` on the main thread,
    // return at once and log what the task throws (the operations show their own errors).
    // The published rules are those of ConversationRules.h over the current state.
    Q_PROPERTY(bool showsTypingIndicator READ showsTypingIndicator NOTIFY showsTypingIndicatorChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(bool showsSearchStatus READ showsSearchStatus NOTIFY showsSearchStatusChanged)
    // {"id", "name", "path", "size", "mimeType", "iconName"} per attachment, in order.
    Q_PROPERTY(QVariantList attachedFiles READ attachedFileItems NOTIFY attachedFilesChanged)
    Q_MOC_INCLUDE("ViewModels/OCRTextFieldController.h")
public:
    Q_INVOKABLE void send();
    Q_INVOKABLE void regenerate();
    Q_INVOKABLE void edit(const QString &messageId, const QString &newContent);
    // Ends the browsing of earlier inputs: the next Up starts again from the newest.
    Q_INVOKABLE void endHistoryBrowsing();
    // Where loading start scrolls the list: true for the last row, false for the indicator.
    Q_INVOKABLE bool loadingScrollsToLastRow() const;
    // The composer's field: its text bound to `inputText`; Return sends, Up and Down browse
    // the input history, every user edit ends the browsing. Called once by the view.
    Q_INVOKABLE void attachInputField(OCRTextFieldController *field);
    [[nodiscard]] bool showsTypingIndicator() const { return m_showsTypingIndicator; }
    [[nodiscard]] bool canSend() const { return m_canSend; }
    [[nodiscard]] bool showsSearchStatus() const { return m_showsSearchStatus; }
    [[nodiscard]] QVariantList attachedFileItems() const;

signals:
    void showsTypingIndicatorChanged();
    void canSendChanged();
    void showsSearchStatusChanged();

private:
    void followConversationRules();
    void updateConversationRules();
    static QCoro::Task<> awaitStarted(QPointer<ChatViewModel> self, QCoro::Task<> task, QString failurePrefix);
    bool m_showsTypingIndicator = false;
    bool m_canSend = false;
    bool m_showsSearchStatus = false;

public:
    // The chat window's frame (ChatWindowPresentation.cpp).
    [[nodiscard]] QVariant pendingToolConfirmationValue() const;
    [[nodiscard]] QVariant indexingProgressValue() const;
    [[nodiscard]] QString activeFolderName() const;
    [[nodiscard]] bool searchFiltersActive() const;
    [[nodiscard]] QString searchFiltersDescription() const;
    // The error banner's close button and Escape.
    Q_INVOKABLE void clearErrorMessage();
    // Answers the pending call only while it is still `callId`, so a sheet left over from an
    // earlier call answers nothing.
    Q_INVOKABLE void answerToolCall(const QString &callId, bool allowed);
    // State set from outside by the previews' seeds.
    void setOllamaAvailable(bool available);
    void setIsLoading(bool loading);
    void setGeneratingMessageId(const std::optional<QString> &messageId);

signals:
    void threadsChanged();
    void currentThreadIdChanged();
    void inputTextChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void activeFolderPathChanged();
    void folderIndexedChanged();
    void documentStatsChanged();
    void indexingProgressChanged();
    void indexingPercentCompleteChanged();
    void generatingMessageIdChanged();
    void searchModeChanged();
    void ollamaAvailableChanged();
    void agentModeEnabledChanged();
    void pendingToolConfirmationChanged();
    void attachedFilesChanged();
    void searchFiltersChanged();
    void savedQueriesChanged();
    void searchHistoryChanged();
    void folderChooserClosed();
    void exportPanelClosed();

private:
    // One accepted send and the answer it is waiting for.
    struct Exchange {
        quint64 number = 0;
        CancelToken token;
        QString threadId;
        std::optional<ChatMessage> message;  // the placeholder that grows, once made
        std::shared_ptr<StreamingBuffer> buffer;
        bool stopped = false;
        bool saved = false;
    };
    using ExchangePtr = std::shared_ptr<Exchange>;

    QCoro::Task<> runChatRoad(ExchangePtr exchange, QString text);
    QCoro::Task<> runSearchRoad(ExchangePtr exchange, QString text);
    QCoro::Task<> runAgentRoad(ExchangePtr exchange, QString query, QList<ConversationEntry> history);
    QCoro::Task<> runAgentTask(ExchangePtr exchange, QString query, QList<ConversationEntry> history);
    QCoro::Task<> runStreamingRoad(ExchangePtr exchange, QString query, QList<ConversationEntry> history,
                                   QList<AttachedFile> attachments);
    QCoro::Task<> runBlockingRoad(ExchangePtr exchange, QString query, QList<ConversationEntry> history);
    void answerUnavailable(const ExchangePtr &exchange);
    // A placeholder: listed while its thread is shown, and the message being generated.
    void startPlaceholder(const ExchangePtr &exchange, ChatMessage placeholder);
    // Applies `change` to the exchange's message and shows it where it is listed.
    void changeMessage(const ExchangePtr &exchange, const std::function<void(ChatMessage &)> &change);
    // Runs `call` on the main thread later, in report order, unless the exchange has stopped.
    void postForExchange(const ExchangePtr &exchange, std::function<void()> call);
    // Stores the exchange's message unless it was stored already.
    void saveOnce(const ExchangePtr &exchange, const QString &failurePrefix);
    // Lists a finished answer while its thread is shown and stores it.
    void addAnswer(const ChatMessage &answer, const QString &failurePrefix);
    void recordSearch(const QString &query, const SearchFilters &filters, qsizetype resultsCount);
    // Clears the loading state when `exchange` is still the current one.
    void finishExchange(const ExchangePtr &exchange);
    // Whether a re-asked text would be sent now; shows the send's banner when the folder has no index.
    bool canAskAgain(const QString &text);

    static QCoro::Task<> runAvailabilityCheck(QPointer<ChatViewModel> self, ChatAIClient *client, quint64 check);
    static QCoro::Task<bool> awaitAnswer(std::shared_ptr<ToolConfirmationAnswer> answer);
    void answerToolConfirmation(bool allowed);
    void setCurrentThreadId(const std::optional<QString> &threadId);
    void setThreads(QList<ChatThread> threads);
    void setSavedQueries(QList<SavedQuery> queries);
    void watchActiveFolder();
    static QCoro::Task<> runCapture(QPointer<ChatViewModel> self, QString target);
    static QCoro::Task<> pickFiles(QPointer<ChatViewModel> self, FileDialogs &dialogs);
    [[nodiscard]] std::optional<ChatThread> currentThread() const;
    static QCoro::Task<> saveTranscript(QPointer<ChatViewModel> self, FileDialogs &dialogs, MarkdownDocument document);

    // One indexing run, from its start until the indexer has returned.
    struct IndexingRun {
        quint64 number = 0;
        CancelToken token;
        bool cancelled = false;
        bool ended = false;
        bool cancelledDisplayElapsed = false;
    };
    using IndexingRunPtr = std::shared_ptr<IndexingRun>;
    // The active folder and the agent's, in a new conversation, with the banner cleared.
    void useFolder(const QString &folder);
    void applyIndexingProgress(const IndexingProgress &report);
    // A cancelled run's outcome leaves the display to the cancel.
    void endIndexingRun(const IndexingRunPtr &run, const std::optional<IndexStats> &stats,
                        const std::optional<QString> &failure);

    Logger m_logger{QStringLiteral("com.morlenco.vextalk.ChatViewModel")};
    ChatServices m_services;
    ChatDatabase &m_database;
    DefaultsStore &m_defaults;
    AISettings &m_settings;
    FileDialogs &m_fileDialogs;
    Timings m_timings;

    MessageListModel m_messages;
    QList<ChatThread> m_threads;
    std::optional<QString> m_currentThreadId;
    QString m_inputText;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    QString m_activeFolderPath;
    DocumentStats m_documentStats;
    std::optional<IndexingProgress> m_indexingProgress;
    double m_indexingPercentComplete = 0.0;
    bool m_shouldCancelIndexing = false;
    ExchangePtr m_currentGenerationTask;  // the agent run of the current exchange
    std::optional<QString> m_generatingMessageId;
    SearchMode m_searchMode = SearchMode::chat;
    bool m_ollamaAvailable = false;
    bool m_agentModeEnabled = false;
    std::optional<ToolCall> m_pendingToolConfirmation;
    std::shared_ptr<ToolConfirmationAnswer> m_toolConfirmationContinuation;
    QList<AttachedFile> m_attachedFiles;
    SearchFilters m_searchFilters;
    QList<SavedQuery> m_savedQueries;
    QList<SearchHistoryEntry> m_searchHistory;
    QStringList m_queryHistory;
    int m_historyIndex = -1;
    QString m_tempInput;
    static constexpr int maxHistorySize = 100;

    bool m_folderIndexed = false;
    QFileSystemWatcher m_folderWatcher;
    quint64 m_latestAvailabilityCheck = 0;
    QTimer m_settingsChangeCheck;  // one availability check per burst of settings changes

    ExchangePtr m_currentExchange;
    QHash<quint64, ExchangePtr> m_runningExchanges;  // cancelled when the view model goes
    quint64 m_exchangeCount = 0;

    IndexingRunPtr m_indexingRun;  // the run going on
    quint64 m_indexingRunCount = 0;
    bool m_choosingFolder = false;
};
