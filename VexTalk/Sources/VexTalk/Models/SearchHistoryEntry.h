// One remembered folder search (a row of "search_history", columns beside the fields). Fixed
// once made; identified by `id` (no field-wise equality).
#pragma once

#include "Models/JsonCoding.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct SearchHistoryEntry {
    QString id;                             // "id"
    QString query;                          // "query"
    std::optional<QString> fileTypeFilter;  // "file_type_filter": selected types, sorted, joined with ","
    std::optional<QString> pathFilter;      // "path_filter"
    qint64 resultsCount = 0;                // "results_count"
    QDateTime createdAt;                    // "created_at"

    // "parser (.md,py) in src": the query, then each filter that is present.
    [[nodiscard]] QString displayText() const;
};

// {"id", "query", "fileTypeFilter", "pathFilter", "resultsCount", "createdAt"}; the two filters
// may be left out. Read by the preview seeds.
[[nodiscard]] SearchHistoryEntry decodeSearchHistoryEntry(const Json &json);
