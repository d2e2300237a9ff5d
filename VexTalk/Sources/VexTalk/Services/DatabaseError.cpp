/*
 * Gives each kind of failure its fixed message, which the constructor hands to the base class
 * while keeping the kind.
 */
#include "Services/DatabaseError.h"

namespace {

QString describe(DatabaseError::Kind kind)
{
    switch (kind) {
    case DatabaseError::Kind::notInitialized: return QStringLiteral("Database not initialized");
    case DatabaseError::Kind::cannotDeleteBuiltin: return QStringLiteral("Cannot delete built-in prompts");
    }
    // A new kind needs its own case above, since reaching this point is undefined behaviour.
    Q_UNREACHABLE();
}

} // namespace

DatabaseError::DatabaseError(Kind kind) : VexTalkError(describe(kind)), m_kind(kind) {}
