// The chat application's store: conversations, messages, prompt templates, saved searches and
// the search history in "chat_history.db" in the data folder ($XDG_DATA_HOME, default
// ~/.local/share, + "/com.morlenco.vextalk"; docs/chat-database.md describes the file).
//
// Construction opens the file and brings its schema up to date; it never fails. When the file
// cannot be opened the failure is logged ("Failed to setup database: ...") and every operation
// throws DatabaseError(notInitialized); when a migration fails the schema stays at the last one
// that succeeded and operations on the missing parts throw SQLiteError. Operations block until
// their statements have run and throw DatabaseError or SQLiteError; a failed write changes
// nothing. Thread safe: every statement runs on one serialised SQLiteQueue.
//
//   ChatDatabase &database = ChatDatabase::shared();
//   const ChatThread thread = database.createThread(u"New Chat"_s, folder);
//   database.saveMessage(message);
#pragma once

#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"
#include "Models/PromptTemplate.h"
#include "Models/SavedQuery.h"
#include "Models/SearchHistoryEntry.h"
#include "Platform/Logger.h"
#include "Services/SQLiteQueue.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// Records to store as they are, ids and times included.
struct ChatRecords {
    QList<ChatThread> threads;
    QList<ChatMessage> messages;
    QList<PromptTemplate> prompts;
    QList<SavedQuery> savedQueries;
    QList<SearchHistoryEntry> searchHistory;
};

class ChatDatabase {
public:
    // The process's database, made on first use (safe from any thread) and kept to the end.
    [[nodiscard]] static ChatDatabase &shared();

    // Opens the file of the current data folder; tests make their own instances this way.
    ChatDatabase();
    ChatDatabase(const ChatDatabase &) = delete;
    ChatDatabase &operator=(const ChatDatabase &) = delete;

    // Threads. Listed pinned first, then by "updated_at", newest first.
    ChatThread createThread(const QString &title, const std::optional<QString> &folderPath);
    [[nodiscard]] QList<ChatThread> getAllThreads();
    // The new pin state; an unknown id gives true and changes nothing. "updated_at" stays.
    bool toggleThreadPin(const QString &threadId);
    void updateThreadTitle(const QString &threadId, const QString &title);
    void updateThreadCategory(const QString &threadId, const std::optional<QString> &category);
    // The thread's messages go with it.
    void deleteThread(const QString &threadId);

    // Messages. Saving inserts the message (an id already stored fails), then, as a second
    // write, moves its thread's "updated_at" to now.
    void saveMessage(const ChatMessage &message);
    // Oldest first; the stored fields only (no reasoning, image paths or tool calls).
    [[nodiscard]] QList<ChatMessage> getMessages(const QString &threadId);
    [[nodiscard]] std::optional<ChatMessage> getFirstMessage(const QString &threadId);
    void deleteMessage(const QString &messageId);

    // Prompt templates, in the order they were stored (built-in ones first).
    [[nodiscard]] QList<PromptTemplate> getAllPrompts();
    PromptTemplate createPrompt(const QString &title, const QString &prompt, const QString &category,
                                const QString &icon);
    bool togglePromptFavorite(const QString &promptId);
    // DatabaseError(cannotDeleteBuiltin) for a built-in template; an unknown id is no error.
    void deletePrompt(const QString &promptId);

    // Saved queries, favourites first, then by "last_used_at", most recent first.
    [[nodiscard]] QList<SavedQuery> getAllSavedQueries();
    SavedQuery createSavedQuery(const QString &name, const QString &query, const std::optional<QString> &fileTypeFilter,
                                const std::optional<QString> &pathFilter);
    void updateSavedQueryLastUsed(const QString &savedQueryId);
    bool toggleSavedQueryFavorite(const QString &savedQueryId);
    void deleteSavedQuery(const QString &savedQueryId);

    // Search history: adding keeps the 50 newest entries; listed newest first, at most
    // `limit` (none for a limit below 1).
    void addSearchHistory(const QString &query, const std::optional<QString> &fileTypeFilter,
                          const std::optional<QString> &pathFilter, qint64 resultsCount);
    [[nodiscard]] QList<SearchHistoryEntry> getSearchHistory(qint64 limit);
    void clearSearchHistory();

    // Stores every record unchanged (no thread is touched, no history trimmed) in one write:
    // all or nothing. Previews and tests seed a store this way.
    void insertRecords(const ChatRecords &records);

private:
    void setUp();
    // The open queue, or DatabaseError(notInitialized).
    [[nodiscard]] SQLiteQueue &queue() const;
    void touchThread(const QString &threadId);

    Logger m_logger;
    std::unique_ptr<SQLiteQueue> m_dbQueue;
};
