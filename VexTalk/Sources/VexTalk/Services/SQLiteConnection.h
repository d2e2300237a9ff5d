// One SQLite connection, owned for its whole life. Statements are constant SQL text with
// positional `?` parameters; every outside value is bound, never spliced into the text.
// Not thread safe: SQLiteQueue serialises all use of its connection.
//
//   SQLiteConnection db(path);
//   db.execute("DELETE FROM chat_messages WHERE id = ?", {id});
//   QList<ChatThread> threads = db.fetchAll("SELECT * FROM chat_threads", {}, threadFromRow);
#pragma once

#include "Services/SQLiteRow.h"
#include "Services/SQLiteValue.h"

#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>

struct sqlite3;

class SQLiteConnection {
public:
    using Arguments = std::initializer_list<SQLiteValue>;

    // Opens the database file at `path`, creating it when missing, with extended result codes
    // and up to 2 s of waiting for a lock another connection holds, then turns foreign-key
    // enforcement on (outside any transaction) and checks that it is on,
    // and reads the schema once so that a file that is not a database fails here. Throws
    // SQLiteError; a file that is not a database is left as it is.
    explicit SQLiteConnection(const QString &path);
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection &) = delete;
    SQLiteConnection &operator=(const SQLiteConnection &) = delete;

    // Runs one statement with `arguments` bound in order, ignoring any rows.
    void execute(const char *sql, Arguments arguments = {});
    // Runs one statement and calls `onRow` for each row of its result.
    void forEachRow(const char *sql, Arguments arguments, const std::function<void(const SQLiteRow &)> &onRow);

    // Every row of the result, each read by `decode`.
    template<typename Decode>
    auto fetchAll(const char *sql, Arguments arguments, Decode &&decode)
        -> QList<std::invoke_result_t<Decode &, const SQLiteRow &>>
    {
        QList<std::invoke_result_t<Decode &, const SQLiteRow &>> records;
        forEachRow(sql, arguments, [&](const SQLiteRow &row) { records.append(decode(row)); });
        return records;
    }

    // The first row of the result read by `decode`, or nothing when there is none.
    template<typename Decode>
    auto fetchOne(const char *sql, Arguments arguments, Decode &&decode)
        -> std::optional<std::invoke_result_t<Decode &, const SQLiteRow &>>
    {
        std::optional<std::invoke_result_t<Decode &, const SQLiteRow &>> record;
        forEachRow(sql, arguments, [&](const SQLiteRow &row) {
            if (!record)
                record = decode(row);
        });
        return record;
    }

    // Rows changed by the last INSERT, UPDATE or DELETE.
    [[nodiscard]] qint64 changes() const;

private:
    friend class SQLiteQueue;
    struct Close {
        void operator()(sqlite3 *handle) const;
    };

    // While set, statements that would write are refused (SQLITE_READONLY).
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    [[nodiscard]] bool isInsideTransaction() const;

    std::unique_ptr<sqlite3, Close> m_handle;
    bool m_readOnly = false;
};
