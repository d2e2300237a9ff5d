/*
 * Runs each store operation as SQL on the single SQLiteQueue that setUp() opens and migrates at
 * construction. An operation fetches it through queue(), which throws when there is none, and
 * hands a lambda to read() or write(). Records are turned into rows and back by the insertRow
 * overloads and the row readers, while new ids and times are made here before the write begins.
 * Toggles share toggleFlag, and list order comes from the stored flags and times, so changing one
 * of these also moves the record in its list.
 */
#include "Services/ChatDatabase.h"

#include "Platform/Paths.h"
#include "Services/ChatDatabaseMigrations.h"
#include "Services/ChatDatabaseRows.h"
#include "Services/DatabaseError.h"
#include "Utilities/Clock.h"
#include "Utilities/Identifiers.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Keeps the 50 newest history rows; run right after each insert, in the same transaction.
constexpr const char *kTrimSearchHistory = "    DELETE FROM search_history\n"
                                           "    WHERE id NOT IN (\n"
                                           "        SELECT id FROM search_history\n"
                                           "        ORDER BY created_at DESC\n"
                                           "        LIMIT 50\n"
                                           "    )";

// Inside one write: reads the flag (no row or NULL is false), stores its negation, returns it.
bool toggleFlag(SQLiteConnection &db, const char *select, const char *update, const char *column, const QString &id)
{
    // Two optionals are nested here: the outer is empty when no row matched, the inner when the
    // column is NULL. The first value_or turns a missing row into an empty inner value, the second
    // turns that into false. Callers must be inside a write, so that no other toggle can run
    // between this read and the update.
    const bool current =
        db.fetchOne(select, {id}, [column](const SQLiteRow &row) { return row.optionalBoolean(column); })
            .value_or(std::nullopt)
            .value_or(false);
    db.execute(update, {!current, id});
    return !current;
}

} // namespace

ChatDatabase &ChatDatabase::shared()
{
    // The static is built once, even when several threads arrive together. A failed setup is not
    // retried by later calls, because the constructor catches the error and so the instance counts
    // as built.
    static ChatDatabase instance;
    return instance;
}

ChatDatabase::ChatDatabase() : m_logger(QStringLiteral("com.morlenco.vextalk.ChatDatabase"))
{
    try {
        setUp();
    } catch (const VexTalkError &error) {
        m_logger.error(QStringLiteral("Failed to setup database: ") + error.description());
    } catch (const std::exception &error) {
        m_logger.error(QStringLiteral("Failed to setup database: ") + QString::fromLocal8Bit(error.what()));
    }
}

void ChatDatabase::setUp()
{
    // Creates the folder, with its parents, when missing.
    const QString folder = Paths::dataFolder();
    if (!QFileInfo::exists(folder))
        throw VexTalkError(QStringLiteral("Cannot create the folder %1").arg(folder));
    const QString path = folder + QStringLiteral("/chat_history.db");
    m_logger.info(QStringLiteral("Database path: ") + path);
    // The queue is kept before the migrations run. If migrate() throws, m_dbQueue stays set and
    // operations on the tables that exist still work; if opening throws, it stays null and queue()
    // reports that.
    m_dbQueue = std::make_unique<SQLiteQueue>(path);
    SQLiteMigrator migrator;
    // The migrator knows only what has been registered, so this has to come before migrate().
    registerChatDatabaseMigrations(migrator);
    migrator.migrate(*m_dbQueue);
    m_logger.info(QStringLiteral("Database migrations complete"));
}

// The method is const yet gives out a mutable queue, since a const unique_ptr does not make its
// target const. Callers take the queue before they build a record, so an unopened database throws
// before any other work.
SQLiteQueue &ChatDatabase::queue() const
{
    if (!m_dbQueue)
        throw DatabaseError(DatabaseError::Kind::notInitialized);
    return *m_dbQueue;
}

// One clock reading fills both times, so a new thread starts with createdAt equal to updatedAt.
// The returned record is the one built here, not one read back from the table.
ChatThread ChatDatabase::createThread(const QString &title, const std::optional<QString> &folderPath)
{
    SQLiteQueue &dbQueue = queue();
    const QDateTime now = Clock::now();
    const ChatThread thread{.id = newUUID(), .title = title, .folderPath = folderPath, .category = std::nullopt,
                            .isPinned = false, .createdAt = now, .updatedAt = now};
    dbQueue.write([&](SQLiteConnection &db) { insertRow(db, thread); });
    m_logger.info(QStringLiteral("Created thread: ") + title);
    return thread;
}

QList<ChatThread> ChatDatabase::getAllThreads()
{
    return queue().read([](SQLiteConnection &db) {
        // Pinned is stored as 1, so DESC puts it first: a thread pinned and updated at 10:00 comes
        // before an unpinned one updated at 12:00. With equal times, rowid DESC puts the later
        // insert first.
        return db.fetchAll("SELECT * FROM chat_threads ORDER BY is_pinned DESC, updated_at DESC, rowid DESC", {},
                           threadFromRow);
    });
}

bool ChatDatabase::toggleThreadPin(const QString &threadId)
{
    // The read and the update share one write, so two toggles at the same moment cannot both start
    // from the same old value.
    return queue().write([&](SQLiteConnection &db) {
        return toggleFlag(db, "SELECT is_pinned FROM chat_threads WHERE id = ?",
                          "UPDATE chat_threads SET is_pinned = ? WHERE id = ?", "is_pinned", threadId);
    });
}

// A rename also sets updated_at, which moves the thread to the front of its pinned or unpinned
// group in getAllThreads(). An unknown id matches no row and is no error.
void ChatDatabase::updateThreadTitle(const QString &threadId, const QString &title)
{
    SQLiteQueue &dbQueue = queue();
    const QDateTime now = Clock::now();
    dbQueue.write([&](SQLiteConnection &db) {
        db.execute("UPDATE chat_threads SET title = ?, updated_at = ? WHERE id = ?", {title, now, threadId});
    });
}

void ChatDatabase::updateThreadCategory(const QString &threadId, const std::optional<QString> &category)
{
    SQLiteQueue &dbQueue = queue();
    const QDateTime now = Clock::now();
    dbQueue.write([&](SQLiteConnection &db) {
        // An absent category clears the column. As with a rename, the new updated_at moves the
        // thread up in the list.
        db.execute("UPDATE chat_threads SET category = ?, updated_at = ? WHERE id = ?", {category, now, threadId});
    });
}

// No statement here removes messages. That is left to ON DELETE CASCADE on
// chat_messages.thread_id, which SQLite carries out only on a connection with foreign keys
// switched on.
void ChatDatabase::deleteThread(const QString &threadId)
{
    queue().write([&](SQLiteConnection &db) { db.execute("DELETE FROM chat_threads WHERE id = ?", {threadId}); });
    m_logger.info(QStringLiteral("Deleted thread: ") + threadId);
}

// The message is first converted to its stored form, DBChatMessage. If the insert throws,
// touchThread() is not reached and the thread keeps its place; if touchThread() throws, the
// message is already stored.
void ChatDatabase::saveMessage(const ChatMessage &message)
{
    SQLiteQueue &dbQueue = queue();
    const DBChatMessage row(message);
    dbQueue.write([&](SQLiteConnection &db) { insertRow(db, row); });
    touchThread(message.threadId);
}

// Uses the current time rather than the message's createdAt, so saving a message with an old date
// still moves its thread up.
void ChatDatabase::touchThread(const QString &threadId)
{
    SQLiteQueue &dbQueue = queue();
    const QDateTime now = Clock::now();
    dbQueue.write([&](SQLiteConnection &db) {
        db.execute("UPDATE chat_threads SET updated_at = ? WHERE id = ?", {now, threadId});
    });
}

QList<ChatMessage> ChatDatabase::getMessages(const QString &threadId)
{
    // Sorted here rather than by SQLite, which would sort whole rows, contents included, in a
    // temporary B-tree: that took several times as long as reading them.
    struct StoredMessage {
        // Pairs compare by first and then second, so (1000, 7) comes before (1000, 9), and both
        // before (2000, 3). Since rowid is unique within the table, no two keys are equal and the
        // unstable std::sort still gives one fixed order.
        std::pair<qint64, qint64> order;  // created_at in milliseconds, rowid
        ChatMessage message;
    };
    QList<StoredMessage> rows = queue().read([&](SQLiteConnection &db) {
        // The primary key is TEXT, so rowid is a hidden column that * leaves out; it has to be
        // selected by name.
        return db.fetchAll("SELECT rowid AS stored_order, * FROM chat_messages WHERE thread_id = ?", {threadId},
                           [](const SQLiteRow &row) {
                               ChatMessage message = dbChatMessageFromRow(row).toChatMessage();
                               // The key must be taken before the message is moved from on the
                               // next line.
                               const std::pair order(message.createdAt.toMSecsSinceEpoch(), row.integer("stored_order"));
                               return StoredMessage{order, std::move(message)};
                           });
    });
    // Sorting starts after the read has returned, so other operations need not wait for it.
    std::sort(rows.begin(), rows.end(),
              [](const StoredMessage &a, const StoredMessage &b) { return a.order < b.order; });
    QList<ChatMessage> messages;
    messages.reserve(rows.size());
    // The reference is not const, so that each message, contents included, is moved out instead of
    // copied.
    for (StoredMessage &row : rows)
        messages.append(std::move(row.message));
    return messages;
}

// Uses the same two keys as getMessages(), created_at and then rowid. Sorting in SQL is cheap
// here, because with LIMIT 1 SQLite has to keep only the best row so far. A thread without
// messages gives nullopt.
std::optional<ChatMessage> ChatDatabase::getFirstMessage(const QString &threadId)
{
    const std::optional<DBChatMessage> row = queue().read([&](SQLiteConnection &db) {
        return db.fetchOne(
            "SELECT * FROM chat_messages WHERE thread_id = ? ORDER BY created_at ASC, rowid ASC LIMIT 1", {threadId},
            dbChatMessageFromRow);
    });
    if (!row)
        return std::nullopt;
    return row->toChatMessage();
}

// The thread's updated_at is left alone, so deleting a message does not move the thread in the
// list.
void ChatDatabase::deleteMessage(const QString &messageId)
{
    queue().write([&](SQLiteConnection &db) { db.execute("DELETE FROM chat_messages WHERE id = ?", {messageId}); });
}

QList<PromptTemplate> ChatDatabase::getAllPrompts()
{
    return queue().read([](SQLiteConnection &db) {
        // The built-in templates are inserted by the migration that creates the table, before a
        // user can add one, which gives them the lowest rowids.
        return db.fetchAll("SELECT * FROM prompt_templates ORDER BY rowid", {}, promptTemplateFromRow);
    });
}

PromptTemplate ChatDatabase::createPrompt(const QString &title, const QString &prompt, const QString &category,
                                          const QString &icon)
{
    SQLiteQueue &dbQueue = queue();
    const QDateTime now = Clock::now();
    // With isBuiltin false, the template can later be removed by deletePrompt().
    const PromptTemplate made{.id = newUUID(), .title = title, .prompt = prompt, .category = category, .icon = icon,
                              .isBuiltin = false, .isFavorite = false, .createdAt = now, .updatedAt = now};
    dbQueue.write([&](SQLiteConnection &db) { insertRow(db, made); });
    m_logger.info(QStringLiteral("Created prompt: ") + title);
    return made;
}

bool ChatDatabase::togglePromptFavorite(const QString &promptId)
{
    return queue().write([&](SQLiteConnection &db) {
        return toggleFlag(db, "SELECT is_favorite FROM prompt_templates WHERE id = ?",
                          "UPDATE prompt_templates SET is_favorite = ? WHERE id = ?", "is_favorite", promptId);
    });
}

void ChatDatabase::deletePrompt(const QString &promptId)
{
    SQLiteQueue &dbQueue = queue();
    // An unknown id reads as false and goes on to a DELETE that matches nothing. The check and the
    // delete are separate queue calls; no UPDATE in this class changes is_builtin, so the answer
    // still holds when the delete runs.
    const bool builtin = dbQueue.read([&](SQLiteConnection &db) {
        return db
            .fetchOne("SELECT is_builtin FROM prompt_templates WHERE id = ?", {promptId},
                      [](const SQLiteRow &row) { return row.optionalBoolean("is_builtin"); })
            .value_or(std::nullopt)
            .value_or(false);
    });
    if (builtin)
        throw DatabaseError(DatabaseError::Kind::cannotDeleteBuiltin);
    dbQueue.write([&](SQLiteConnection &db) { db.execute("DELETE FROM prompt_templates WHERE id = ?", {promptId}); });
    m_logger.info(QStringLiteral("Deleted prompt: ") + promptId);
}

QList<SavedQuery> ChatDatabase::getAllSavedQueries()
{
    return queue().read([](SQLiteConnection &db) {
        return db.fetchAll("SELECT * FROM saved_queries ORDER BY is_favorite DESC, last_used_at DESC, rowid DESC", {},
                           savedQueryFromRow);
    });
}

// lastUsedAt starts at the creation time: the column is NOT NULL, and this places a new query
// ahead of the other non-favourites used earlier.
SavedQuery ChatDatabase::createSavedQuery(const QString &name, const QString &query,
                                          const std::optional<QString> &fileTypeFilter,
                                          const std::optional<QString> &pathFilter)
{
    SQLiteQueue &dbQueue = queue();
    const QDateTime now = Clock::now();
    const SavedQuery saved{.id = newUUID(), .name = name, .query = query, .fileTypeFilter = fileTypeFilter,
                           .pathFilter = pathFilter, .isFavorite = false, .createdAt = now, .lastUsedAt = now};
    dbQueue.write([&](SQLiteConnection &db) { insertRow(db, saved); });
    m_logger.info(QStringLiteral("Created saved query: ") + name);
    return saved;
}

void ChatDatabase::updateSavedQueryLastUsed(const QString &savedQueryId)
{
    SQLiteQueue &dbQueue = queue();
    const QDateTime now = Clock::now();
    dbQueue.write([&](SQLiteConnection &db) {
        db.execute("UPDATE saved_queries SET last_used_at = ? WHERE id = ?", {now, savedQueryId});
    });
}

bool ChatDatabase::toggleSavedQueryFavorite(const QString &savedQueryId)
{
    return queue().write([&](SQLiteConnection &db) {
        return toggleFlag(db, "SELECT is_favorite FROM saved_queries WHERE id = ?",
                          "UPDATE saved_queries SET is_favorite = ? WHERE id = ?", "is_favorite", savedQueryId);
    });
}

void ChatDatabase::deleteSavedQuery(const QString &savedQueryId)
{
    queue().write([&](SQLiteConnection &db) { db.execute("DELETE FROM saved_queries WHERE id = ?", {savedQueryId}); });
    m_logger.info(QStringLiteral("Deleted saved query: ") + savedQueryId);
}

// Each call adds a row under a fresh id, so repeating a search gives a second entry. With 50 rows
// stored, the insert makes 51 and the trim deletes the oldest. If the trim fails, the insert is
// undone with it.
void ChatDatabase::addSearchHistory(const QString &query, const std::optional<QString> &fileTypeFilter,
                                    const std::optional<QString> &pathFilter, qint64 resultsCount)
{
    SQLiteQueue &dbQueue = queue();
    const SearchHistoryEntry entry{.id = newUUID(), .query = query, .fileTypeFilter = fileTypeFilter,
                                   .pathFilter = pathFilter, .resultsCount = resultsCount, .createdAt = Clock::now()};
    dbQueue.write([&](SQLiteConnection &db) {
        insertRow(db, entry);
        db.execute(kTrimSearchHistory);
    });
}

QList<SearchHistoryEntry> ChatDatabase::getSearchHistory(qint64 limit)
{
    // SQLite reads a negative limit as none at all.
    const qint64 bounded = std::max<qint64>(limit, 0);
    // A limit of -5 becomes LIMIT 0 and gives an empty list; a limit above the number of stored
    // rows gives them all.
    return queue().read([&](SQLiteConnection &db) {
        return db.fetchAll("SELECT * FROM search_history ORDER BY created_at DESC LIMIT ?", {bounded},
                           searchHistoryEntryFromRow);
    });
}

void ChatDatabase::clearSearchHistory()
{
    queue().write([](SQLiteConnection &db) { db.execute("DELETE FROM search_history"); });
    m_logger.info(QStringLiteral("Cleared search history"));
}

void ChatDatabase::insertRecords(const ChatRecords &records)
{
    // Threads go in before messages because chat_messages.thread_id refers to chat_threads: with
    // foreign keys enforced, a message whose thread is not yet stored is rejected, which would
    // undo the whole write. More than 50 history entries may be stored this way; the next
    // addSearchHistory() cuts them down.
    queue().write([&](SQLiteConnection &db) {
        for (const ChatThread &thread : records.threads)
            insertRow(db, thread);
        for (const ChatMessage &message : records.messages)
            insertRow(db, DBChatMessage(message));
        for (const PromptTemplate &prompt : records.prompts)
            insertRow(db, prompt);
        for (const SavedQuery &query : records.savedQueries)
            insertRow(db, query);
        for (const SearchHistoryEntry &entry : records.searchHistory)
            insertRow(db, entry);
    });
}
