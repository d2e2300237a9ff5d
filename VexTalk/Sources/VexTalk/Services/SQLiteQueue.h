// The one serialised way to a database file: a connection behind a mutex, so statements never
// interleave and each read or write closure runs to its end before the next starts.
// `write` runs its closure in one transaction that commits when the closure returns and rolls
// back when it throws; `read` runs in a transaction that refuses statements that would write.
// Both return what the closure returns and pass its exceptions on. Thread safe; a closure must
// not call back into the same queue (SQLiteError, SQLITE_MISUSE).
//
//   SQLiteQueue queue(path);
//   bool pinned = queue.write([&](SQLiteConnection &db) { ...; return !was; });
//   QList<ChatThread> threads = queue.read([](SQLiteConnection &db) { return db.fetchAll(...); });
#pragma once

#include "Services/SQLiteConnection.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>

class SQLiteQueue {
public:
    // Opens the connection (see SQLiteConnection); throws SQLiteError.
    explicit SQLiteQueue(const QString &path);

    template<typename Body>
    auto read(Body &&body) -> std::invoke_result_t<Body &, SQLiteConnection &>
    {
        return run(Mode::read, body);
    }

    template<typename Body>
    auto write(Body &&body) -> std::invoke_result_t<Body &, SQLiteConnection &>
    {
        return run(Mode::write, body);
    }

private:
    enum class Mode { read, write };

    // Holds the queue and an open transaction for one closure; rolls back unless committed.
    class Session {
    public:
        Session(SQLiteQueue &queue, Mode mode);
        ~Session();
        Session(const Session &) = delete;
        Session &operator=(const Session &) = delete;
        void commit();

    private:
        SQLiteQueue &m_queue;
        std::unique_lock<std::mutex> m_lock;
        bool m_open = false;
    };

    template<typename Body>
    auto run(Mode mode, Body &body) -> std::invoke_result_t<Body &, SQLiteConnection &>
    {
        Session session(*this, mode);
        if constexpr (std::is_void_v<std::invoke_result_t<Body &, SQLiteConnection &>>) {
            body(m_connection);
            session.commit();
        } else {
            auto result = body(m_connection);
            session.commit();
            return result;
        }
    }

    SQLiteConnection m_connection;
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner;
};
