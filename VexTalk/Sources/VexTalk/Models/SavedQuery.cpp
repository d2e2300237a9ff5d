/*
 * Builds the one-line description of a saved folder search and reads such a search from JSON.
 */
#include "Models/SavedQuery.h"

#include <QStringList>

QString SavedQuery::displayDescription() const
{
    QStringList parts{query};
    // Tests presence, not content: a present but empty filter still adds a bare "type: " part.
    if (fileTypeFilter)
        parts.append(QStringLiteral("type: ") + *fileTypeFilter);
    if (pathFilter)
        parts.append(QStringLiteral("path: ") + *pathFilter);
    return parts.join(QStringLiteral(" \u2022 "));
}

// A missing or null filter becomes an absent optional, while a missing or null value elsewhere
// throws.
SavedQuery decodeSavedQuery(const Json &json)
{
    requireObject(json);
    return SavedQuery{
        .id = field(json, "id", decodeString),
        .name = field(json, "name", decodeString),
        .query = field(json, "query", decodeString),
        .fileTypeFilter = optionalField(json, "fileTypeFilter", decodeString),
        .pathFilter = optionalField(json, "pathFilter", decodeString),
        .isFavorite = field(json, "isFavorite", decodeBool),
        .createdAt = field(json, "createdAt", decodeDate),
        .lastUsedAt = field(json, "lastUsedAt", decodeDate),
    };
}
