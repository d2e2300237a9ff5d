/*
 * Turns a SQLite result code, message and statement into one readable error, keeping the extended
 * code so callers can tell constraint failures apart.
 */
#include "Services/SQLiteError.h"

#include <sqlite3.h>

namespace {

QString describe(int extendedCode, const QString &message, const QString &sql)
{
    // The low byte is the primary code: a unique violation, 2067, is shown as 19.
    QString text = QStringLiteral("SQLite error %1: %2").arg(extendedCode & 0xff).arg(message);
    if (!sql.isEmpty())
        text += QStringLiteral(" - while executing `%1`").arg(sql);
    return text;
}

} // namespace

SQLiteError::SQLiteError(int extendedCode, QString message, QString sql)
    : VexTalkError(describe(extendedCode, message, sql)), m_extendedCode(extendedCode), m_message(std::move(message)),
      m_sql(std::move(sql))
{
}

bool SQLiteError::isConstraintViolation() const
{
    return code() == SQLITE_CONSTRAINT;
}

bool SQLiteError::isUniqueViolation() const
{
    // A duplicate primary key has its own extended code, so both are tested.
    return m_extendedCode == SQLITE_CONSTRAINT_PRIMARYKEY || m_extendedCode == SQLITE_CONSTRAINT_UNIQUE;
}

bool SQLiteError::isForeignKeyViolation() const
{
    return m_extendedCode == SQLITE_CONSTRAINT_FOREIGNKEY;
}
