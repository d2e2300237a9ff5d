// The chat database's own failures. Errors of the statements themselves come as SQLiteError.
#pragma once

#include "Utilities/VexTalkError.h"

#include <QHashFunctions>

class DatabaseError : public VexTalkError {
public:
    enum class Kind {
        notInitialized,       // "Database not initialized": set-up failed before the file was open
        cannotDeleteBuiltin,  // "Cannot delete built-in prompts"
    };

    explicit DatabaseError(Kind kind);

    [[nodiscard]] Kind kind() const { return m_kind; }
    friend bool operator==(const DatabaseError &a, const DatabaseError &b) { return a.m_kind == b.m_kind; }
    friend size_t qHash(const DatabaseError &error, size_t seed = 0) { return qHash(int(error.m_kind), seed); }

private:
    Kind m_kind;
};
