/*
 * Turns the current row of a statement into Qt values without letting SQLite convert between
 * types. A reader resolves the column name to an index through `require` or `optional`, which
 * compare the stored type with the wanted one, and fetches the value only then. Failures of either
 * check, and of date parsing, end in `mismatch`.
 */
#include "Services/SQLiteRow.h"

#include "Services/SQLiteError.h"
#include "Services/SQLiteValue.h"

#include <sqlite3.h>

#include <cstring>

namespace {

const char *typeName(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real number";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "NULL";
    }
}

[[noreturn]] void mismatch(const char *column, const QString &detail)
{
    throw SQLiteError(SQLITE_MISMATCH, QStringLiteral("column \"%1\": %2").arg(QString::fromUtf8(column), detail));
}

QString columnText(sqlite3_stmt *statement, int index)
{
    // Fetched before the byte count, which then describes this UTF-8 form. Passing the length
    // keeps text that contains a zero byte whole.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement, index));
}

} // namespace

SQLiteRow::SQLiteRow(sqlite3_stmt *statement) : m_statement(statement)
{
    const int count = sqlite3_column_count(statement);
    // Only the pointers are kept: SQLite owns the names, and they end with the statement at the
    // latest.
    for (int i = 0; i < count; ++i)
        m_columns.append(sqlite3_column_name(statement, i));
}

int SQLiteRow::indexOf(const char *column) const
{
    // The comparison is case-sensitive, and when two result columns share a name the leftmost one
    // is found.
    for (qsizetype i = 0; i < m_columns.size(); ++i)
        if (std::strcmp(m_columns[i], column) == 0)
            return static_cast<int>(i);
    return -1;
}

int SQLiteRow::require(const char *column, int type) const
{
    const int index = indexOf(column);
    if (index < 0)
        mismatch(column, QStringLiteral("no such column in the result"));
    return requireType(column, index, type);
}

int SQLiteRow::requireType(const char *column, int index, int type) const
{
    // Asked before any value is fetched, because a converting fetch can leave the reported type
    // undefined. The match is exact: the text '1' read through `integer` throws instead of giving
    // 1.
    const int stored = sqlite3_column_type(m_statement, index);
    if (stored != type)
        mismatch(column, QStringLiteral("expected %1, found %2").arg(QLatin1String(typeName(type)), QLatin1String(typeName(stored))));
    return index;
}

int SQLiteRow::optional(const char *column, int type) const
{
    const int index = indexOf(column);
    // NULL has to be sorted out before `requireType`, which would throw for it. A value of another
    // wrong type still throws.
    if (index < 0 || sqlite3_column_type(m_statement, index) == SQLITE_NULL)
        return -1;
    return requireType(column, index, type);
}

QString SQLiteRow::text(const char *column) const
{
    return columnText(m_statement, require(column, SQLITE_TEXT));
}

std::optional<QString> SQLiteRow::optionalText(const char *column) const
{
    const int index = optional(column, SQLITE_TEXT);
    if (index < 0)
        return std::nullopt;
    return columnText(m_statement, index);
}

qint64 SQLiteRow::integer(const char *column) const
{
    return sqlite3_column_int64(m_statement, require(column, SQLITE_INTEGER));
}

bool SQLiteRow::boolean(const char *column) const
{
    return integer(column) != 0;
}

std::optional<bool> SQLiteRow::optionalBoolean(const char *column) const
{
    const int index = optional(column, SQLITE_INTEGER);
    if (index < 0)
        return std::nullopt;
    return sqlite3_column_int64(m_statement, index) != 0;
}

QDateTime SQLiteRow::dateTime(const char *column) const
{
    const QString stored = text(column);
    if (const auto date = parseStorageDate(stored))
        return *date;
    mismatch(column, QStringLiteral("\"%1\" is not a date-time of the form 2025-03-01 14:05:09.123").arg(stored.left(40)));
}
