// The chat window's one observable object: the current conversation and the thread list, the
// composer, the active folder and the modes, the pending tool confirmation, the search filters
// with the saved searches and the search history, and the services it works through. Store
// changes are written first; the published lists change only when the write succeeded.
// Main thread; work it starts holds it by QPointer and ends quietly once it is gone.
//
//   ChatViewModel model(makeApplicationChatServices());
//   model.createNewThread();
//   model.setSearchMode(u"Search"_s);
#pragma once

#include "Models/AttachedFile.h"
#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"
#include "Models/SavedQuery.h"
#include "Models/SearchFilters.h"
#include "Models/SearchHistoryEntry.h"
#include "Models/ToolCall.h"
#include "Platform/Logger.h"
#include "ViewModels/ChatServices.h"
#include "ViewModels/MessageListModel.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class AISettings;
class ChatDatabase;
class DefaultsStore;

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

public:
    // Timings that tests shorten: the input focus after a new thread.
    struct Timings {
        std::chrono::milliseconds focusDelay{100};
    };

    // Over ChatDatabase::shared(), DefaultsStore::shared() and AISettings::shared().
    explicit ChatViewModel(ChatServices services, QObject *parent = nullptr);
    // Every published change of `settings` runs the availability check again.
    ChatViewModel(ChatServices services, ChatDatabase &database, DefaultsStore &defaults, AISettings &settings,
                  Timings timings, QObject *parent = nullptr);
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
    [[nodiscard]] double indexingPercentComplete() const { return m_indexingPercentComplete; }
    [[nodiscard]] QString generatingMessageIdText() const { return m_generatingMessageId.value_or(QString()); }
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
    // Whether a saved search was stored (an empty composer stores nothing).
    Q_INVOKABLE bool saveCurrentSearch(const QString &name);

    [[nodiscard]] ChatAgent *agentService() const { return m_services.agentService.get(); }

signals:
    void threadsChanged();
    void currentThreadIdChanged();
    void inputTextChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void activeFolderPathChanged();
    void folderIndexedChanged();
    void indexingPercentCompleteChanged();
    void generatingMessageIdChanged();
    void searchModeChanged();
    void ollamaAvailableChanged();
    void agentModeEnabledChanged();
    void pendingToolConfirmationChanged();
    void searchFiltersChanged();
    void savedQueriesChanged();
    void searchHistoryChanged();

private:
    static QCoro::Task<> runAvailabilityCheck(QPointer<ChatViewModel> self, ChatAIClient *client, quint64 check);
    static QCoro::Task<bool> awaitAnswer(std::shared_ptr<ToolConfirmationAnswer> answer);
    void answerToolConfirmation(bool allowed);
    void setCurrentThreadId(const std::optional<QString> &threadId);
    void setThreads(QList<ChatThread> threads);
    void setSavedQueries(QList<SavedQuery> queries);
    void watchActiveFolder();

    Logger m_logger{QStringLiteral("com.morlenco.vextalk.ChatViewModel")};
    ChatServices m_services;
    ChatDatabase &m_database;
    DefaultsStore &m_defaults;
    Timings m_timings;

    MessageListModel m_messages;
    QList<ChatThread> m_threads;
    std::optional<QString> m_currentThreadId;
    QString m_inputText;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    QString m_activeFolderPath;
    DocumentStats m_documentStats;
    double m_indexingPercentComplete = 0.0;
    bool m_shouldCancelIndexing = false;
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
};
