#include "Services/SQLiteConnection.h"

#include "Services/SQLiteError.h"

#include <QFile>

#include <sqlite3.h>

#include <variant>

namespace {

// SQLite keeps the code and message of the latest call on the handle, so this must run before
// another call replaces them.
SQLiteError errorOf(sqlite3 *handle, const char *sql)
{
    return SQLiteError(sqlite3_extended_errcode(handle), QString::fromUtf8(sqlite3_errmsg(handle)),
                       sql ? QString::fromUtf8(sql) : QString());
}

// A prepared statement, finalised when it leaves scope.
class Statement {
public:
    Statement(sqlite3 *handle, const char *sql, bool readOnly) : m_handle(handle), m_sql(sql)
    {
        const char *tail = nullptr;
        if (sqlite3_prepare_v3(handle, sql, -1, 0, &m_statement, &tail) != SQLITE_OK)
            throw errorOf(handle, sql);
        // SQLite compiles only the first statement and points the tail at the rest. "SELECT 1; "
        // passes, while "SELECT 1; SELECT 2" stops at the second "S" and throws instead of
        // silently ignoring it.
        for (; tail && *tail; ++tail)
            if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != ';')
                throw SQLiteError(SQLITE_MISUSE, QStringLiteral("one statement at a time"), QString::fromUtf8(sql));
        // Empty text, or text with only a comment, prepares successfully but gives a null
        // statement.
        if (!m_statement)
            throw SQLiteError(SQLITE_MISUSE, QStringLiteral("the text holds no statement"), QString::fromUtf8(sql));
        // SQLite judges the compiled statement, not its first word, so a WITH clause leading into
        // a DELETE is refused too.
        if (readOnly && !sqlite3_stmt_readonly(m_statement))
            throw SQLiteError(SQLITE_READONLY, QStringLiteral("a read may not change the database"),
                              QString::fromUtf8(sql));
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bind(SQLiteConnection::Arguments arguments)
    {
        // SQLite would treat an unbound parameter as NULL, so a missing argument is an error here
        // rather than a silently wrong query.
        const int expected = sqlite3_bind_parameter_count(m_statement);
        if (qsizetype(arguments.size()) != expected)
            throw SQLiteError(SQLITE_RANGE,
                              QStringLiteral("%1 arguments for %2 parameters").arg(arguments.size()).arg(expected),
                              QString::fromUtf8(m_sql));
        // SQLite numbers parameters from 1, not 0.
        int index = 1;
        for (const SQLiteValue &argument : arguments) {
            // Each stored type has its own bind call. Text is passed with its length, and
            // SQLITE_TRANSIENT makes SQLite copy it before the call returns.
            const int status = std::visit(
                [&](const auto &value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::monostate>)
                        return sqlite3_bind_null(m_statement, index);
                    else if constexpr (std::is_same_v<T, qint64>)
                        return sqlite3_bind_int64(m_statement, index, value);
                    else if constexpr (std::is_same_v<T, double>)
                        return sqlite3_bind_double(m_statement, index, value);
                    else
                        return sqlite3_bind_text64(m_statement, index, value.constData(), sqlite3_uint64(value.size()),
                                                   SQLITE_TRANSIENT, SQLITE_UTF8);
                },
                argument.storage());
            if (status != SQLITE_OK)
                throw errorOf(m_handle, m_sql);
            ++index;
        }
    }

    // Advances to the next row; false at the end.
    bool step()
    {
        // Other statuses throw, including a lock still held after the busy timeout.
        const int status = sqlite3_step(m_statement);
        if (status == SQLITE_ROW)
            return true;
        if (status == SQLITE_DONE)
            return false;
        throw errorOf(m_handle, m_sql);
    }

    [[nodiscard]] sqlite3_stmt *get() const { return m_statement; }

private:
    sqlite3 *m_handle;
    // Borrowed, not copied: the text must outlive the statement, because later errors quote it.
    const char *m_sql;
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace

void SQLiteConnection::Close::operator()(sqlite3 *handle) const
{
    // Every statement is finalised by then, so the plain close succeeds.
    sqlite3_close(handle);
}

SQLiteConnection::SQLiteConnection(const QString &path)
{
    sqlite3 *handle = nullptr;
    const int status = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is made even when opening fails, and must be closed.
    m_handle.reset(handle);
    // Without a handle there is nowhere to read an error message from, so this case is handled
    // before the status.
    if (!handle)
        throw SQLiteError(SQLITE_NOMEM, QStringLiteral("out of memory"));
    if (status != SQLITE_OK)
        throw errorOf(handle, nullptr);
    sqlite3_extended_result_codes(handle, 1);
    // Another process reading the file (the sqlite3 shell, a test reading the store back) holds
    // its lock for a moment: a statement waits for it rather than failing at once.
    sqlite3_busy_timeout(handle, 2000);
    execute("PRAGMA foreign_keys = ON");
    const auto enforced = fetchOne("PRAGMA foreign_keys", {}, [](const SQLiteRow &row) { return row.boolean("foreign_keys"); });
    if (!enforced.value_or(false))
        throw SQLiteError(SQLITE_MISUSE, QStringLiteral("foreign keys cannot be enforced"));
    // SQLite does not read the file's contents on opening. This query forces a read, so a file
    // that is not a database fails here instead of at the first real statement.
    execute("SELECT count(*) FROM sqlite_master");
}

SQLiteConnection::~SQLiteConnection() = default;

void SQLiteConnection::execute(const char *sql, Arguments arguments)
{
    // The rows are still stepped to the end, which is what lets the statement run to completion.
    forEachRow(sql, arguments, [](const SQLiteRow &) {});
}

void SQLiteConnection::forEachRow(const char *sql, Arguments arguments,
                                  const std::function<void(const SQLiteRow &)> &onRow)
{
    Statement statement(m_handle.get(), sql, m_readOnly);
    statement.bind(arguments);
    // One row object serves the whole loop and reads the statement's current row, so a callback
    // must take its values before returning.
    const SQLiteRow row(statement.get());
    while (statement.step())
        onRow(row);
}

qint64 SQLiteConnection::changes() const
{
    // Rows changed by triggers or foreign-key actions are not counted, and a SELECT leaves the
    // number as it was.
    return sqlite3_changes64(m_handle.get());
}

bool SQLiteConnection::isInsideTransaction() const
{
    // Autocommit is off from BEGIN until the transaction is committed or rolled back.
    return !sqlite3_get_autocommit(m_handle.get());
}
