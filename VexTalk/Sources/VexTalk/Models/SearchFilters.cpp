/*
 * Summarises the advanced search filters as text, tells whether any is set, and reads them from
 * JSON. The description and isActive test the same fields, so "No filters" appears exactly when
 * isActive is false; a new filter must be added to both.
 */
#include "Models/SearchFilters.h"

#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The members sorted by code point (not UTF-16 unit) and joined with ", ".
QString sortedList(const QSet<QString> &members)
{
    // QSet has no fixed iteration order, so sorting keeps the text stable. Comparing UTF-16 units
    // would put U+1F600, stored with the lead unit D83D, before U+FF5E; code points put it after.
    std::vector<std::u32string> codePoints;
    codePoints.reserve(size_t(members.size()));
    for (const QString &member : members)
        codePoints.push_back(member.toStdU32String());
    std::sort(codePoints.begin(), codePoints.end());
    QStringList texts;
    texts.reserve(qsizetype(codePoints.size()));
    for (const std::u32string &member : codePoints)
        texts.append(QString::fromStdU32String(member));
    return texts.join(QStringLiteral(", "));
}

} // namespace

bool SearchFilters::isActive() const
{
    return !fileTypes.isEmpty() || pathPattern || !excludePatterns.isEmpty() || dateFrom || dateTo;
}

QString SearchFilters::displayDescription() const
{
    QStringList parts;
    if (!fileTypes.isEmpty())
        parts.append(QStringLiteral("Types: ") + sortedList(fileTypes));
    if (pathPattern)
        parts.append(QStringLiteral("Path: ") + *pathPattern);
    if (!excludePatterns.isEmpty())
        parts.append(QStringLiteral("Exclude: ") + sortedList(excludePatterns));
    // One or both bounds give the same single part, without the dates themselves.
    if (dateFrom || dateTo)
        parts.append(QStringLiteral("Date filtered"));
    return parts.isEmpty() ? QStringLiteral("No filters") : parts.join(QStringLiteral(" \u2022 "));
}

SearchFilters decodeSearchFilters(const Json &json)
{
    requireObject(json);
    // Repeated texts in the array merge into one member. An element that is not a string throws,
    // with its index in the error.
    const auto textSet = [](const Json &value) {
        const QList<QString> texts = decodeList(value, decodeString);
        return QSet<QString>(texts.begin(), texts.end());
    };
    return SearchFilters{
        .fileTypes = optionalField(json, "fileTypes", textSet).value_or(QSet<QString>()),
        .pathPattern = optionalField(json, "pathPattern", decodeString),
        .excludePatterns = optionalField(json, "excludePatterns", textSet).value_or(QSet<QString>()),
        .dateFrom = optionalField(json, "dateFrom", decodeDate),
        .dateTo = optionalField(json, "dateTo", decodeDate),
    };
}
