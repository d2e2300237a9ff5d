// The current row of a running statement, read by column name. Valid only inside the
// callback that receives it. A required column that is missing, NULL or of another type, and
// a date-time that is not in the storage form, throw SQLiteError (SQLITE_MISMATCH) naming the
// column; the optional readers give nothing for a missing column or NULL.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVarLengthArray>

#include <optional>

struct sqlite3_stmt;

class SQLiteRow {
public:
    explicit SQLiteRow(sqlite3_stmt *statement);

    [[nodiscard]] QString text(const char *column) const;
    [[nodiscard]] std::optional<QString> optionalText(const char *column) const;
    [[nodiscard]] qint64 integer(const char *column) const;
    // An integer column: 0 is false, any other value true.
    [[nodiscard]] bool boolean(const char *column) const;
    [[nodiscard]] std::optional<bool> optionalBoolean(const char *column) const;
    [[nodiscard]] QDateTime dateTime(const char *column) const;

private:
    // The index of `column` in the result, or -1.
    [[nodiscard]] int indexOf(const char *column) const;
    // The index of `column` holding a value of SQLite type `type`; throws otherwise.
    [[nodiscard]] int require(const char *column, int type) const;
    // `index`, when its value is of SQLite type `type`; throws otherwise.
    [[nodiscard]] int requireType(const char *column, int index, int type) const;
    // Like `require`, but -1 for a missing column or NULL.
    [[nodiscard]] int optional(const char *column, int type) const;

    sqlite3_stmt *m_statement;
    // The result's column names, read once for all its rows.
    QVarLengthArray<const char *, 16> m_columns;
};
