// A folder search saved under a name (a row of "saved_queries", columns beside the fields).
// Identified by `id` (no field-wise equality); `id` and `createdAt` stay as made.
#pragma once

#include "Models/JsonCoding.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct SavedQuery {
    QString id;                             // "id"
    QString name;                           // "name"
    QString query;                          // "query"
    std::optional<QString> fileTypeFilter;  // "file_type_filter": extensions without a dot
    std::optional<QString> pathFilter;      // "path_filter"
    bool isFavorite = false;                // "is_favorite"
    QDateTime createdAt;                    // "created_at"
    QDateTime lastUsedAt;                   // "last_used_at"

    // "parser • type: py • path: src": the query, then each filter that is present.
    [[nodiscard]] QString displayDescription() const;
};

// {"id", "name", "query", "fileTypeFilter", "pathFilter", "isFavorite", "createdAt",
// "lastUsedAt"}; the two filters may be left out. Read by the preview seeds.
[[nodiscard]] SavedQuery decodeSavedQuery(const Json &json);
