// The error of the SQLite access layer: SQLite's result code (extended form) and message,
// with the statement it came from. Row readers throw it too, with code SQLITE_MISMATCH, when a
// stored value is not of the form the record expects.
//
//   try { queue.write([&](SQLiteConnection &db) { insertRow(db, message); }); }
//   catch (const SQLiteError &error) { if (error.isUniqueViolation()) ...; }
#pragma once

#include "Utilities/VexTalkError.h"

class SQLiteError : public VexTalkError {
public:
    // `sql` is the constant text of the statement, empty when the error came from elsewhere.
    SQLiteError(int extendedCode, QString message, QString sql = {});

    // The primary result code (SQLITE_CONSTRAINT, SQLITE_NOTADB, ...).
    [[nodiscard]] int code() const { return m_extendedCode & 0xff; }
    // The extended result code (SQLITE_CONSTRAINT_FOREIGNKEY, ...).
    [[nodiscard]] int extendedCode() const { return m_extendedCode; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QString &sql() const { return m_sql; }

    [[nodiscard]] bool isConstraintViolation() const;
    // A primary key or UNIQUE constraint refused the row.
    [[nodiscard]] bool isUniqueViolation() const;
    [[nodiscard]] bool isForeignKeyViolation() const;

private:
    int m_extendedCode;
    QString m_message;
    QString m_sql;
};
