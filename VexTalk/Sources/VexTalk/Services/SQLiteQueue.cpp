#include "Services/SQLiteQueue.h"

#include "Services/SQLiteError.h"

#include <sqlite3.h>

SQLiteQueue::SQLiteQueue(const QString &path) : m_connection(path) {}

SQLiteQueue::Session::Session(SQLiteQueue &queue, Mode mode) : m_queue(queue)
{
    if (queue.m_owner.load() == std::this_thread::get_id())
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("database access nested inside another access of the same queue"));
    m_lock = std::unique_lock(queue.m_mutex);
    queue.m_owner.store(std::this_thread::get_id());
    try {
        // IMMEDIATE takes the write lock at once, so a write never fails half-way for a lock
        // that another process took after it began.
        queue.m_connection.execute(mode == Mode::write ? "BEGIN IMMEDIATE TRANSACTION" : "BEGIN DEFERRED TRANSACTION");
    } catch (...) {
        queue.m_owner.store(std::thread::id());
        throw;
    }
    m_open = true;
    queue.m_connection.setReadOnly(mode == Mode::read);
}

void SQLiteQueue::Session::commit()
{
    m_queue.m_connection.setReadOnly(false);
    m_queue.m_connection.execute("COMMIT TRANSACTION");
    m_open = false;
}

SQLiteQueue::Session::~Session()
{
    SQLiteConnection &connection = m_queue.m_connection;
    connection.setReadOnly(false);
    // SQLite may already have rolled back on its own after some errors (a full disk, say).
    if (m_open && connection.isInsideTransaction()) {
        try {
            connection.execute("ROLLBACK TRANSACTION");
        } catch (const SQLiteError &) {
            // The transaction is gone either way; the closure's own error is the one reported.
        }
    }
    m_queue.m_owner.store(std::thread::id());
}
