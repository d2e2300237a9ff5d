/*
 * Renders a remembered search as one line and reads it from JSON.
 */
#include "Models/SearchHistoryEntry.h"

QString SearchHistoryEntry::displayText() const
{
    QString text = query;
    // One dot is put before the whole filter text, so "md,py" shows as "(.md,py)".
    if (fileTypeFilter)
        text += QStringLiteral(" (.") + *fileTypeFilter + u')';
    if (pathFilter)
        text += QStringLiteral(" in ") + *pathFilter;
    return text;
}

// resultsCount must be an integer literal, so 3.0 is refused.
SearchHistoryEntry decodeSearchHistoryEntry(const Json &json)
{
    requireObject(json);
    return SearchHistoryEntry{
        .id = field(json, "id", decodeString),
        .query = field(json, "query", decodeString),
        .fileTypeFilter = optionalField(json, "fileTypeFilter", decodeString),
        .pathFilter = optionalField(json, "pathFilter", decodeString),
        .resultsCount = field(json, "resultsCount", decodeInteger),
        .createdAt = field(json, "createdAt", decodeDate),
    };
}
