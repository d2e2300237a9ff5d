/*
 * Translates between comma-separated filter text and the sets a search uses, and builds the search
 * input for a reused history entry. The functions change none of their arguments; the caller
 * applies the result.
 */
#include "ViewModels/SearchFilterRules.h"

#include "Utilities/TextUtilities.h"

#include <algorithm>

using namespace Qt::StringLiterals;

const QStringList &commonFileTypes()
{
    static const QStringList types{u"swift"_s, u"py"_s, u"js"_s,   u"ts"_s,   u"md"_s,
                                   u"txt"_s,   u"json"_s, u"xml"_s, u"html"_s, u"css"_s};
    return types;
}

QSet<QString> parseExcludePatterns(const QString &text)
{
    QSet<QString> patterns;
    // Repeated patterns collapse in the set: "build, dist,build" gives build and dist.
    for (const QString &piece : text.split(u',', Qt::SkipEmptyParts))
        patterns.insert(trimmingHorizontalWhitespace(piece));
    return patterns;
}

QString joinExcludePatterns(const QSet<QString> &patterns)
{
    // A QSet has no fixed order, so sorting makes the same patterns give the same text each time.
    QStringList sorted = patterns.values();
    // By code point: UTF-16 order would put U+E000 to U+FFFF after the astral planes.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    return sorted.join(u", "_s);
}

SearchInput applyHistoryEntry(const SearchHistoryEntry &entry, const QString &inputText, const SearchFilters &filters)
{
    Q_UNUSED(inputText);  // replaced by the entry's query
    SearchInput result{entry.query, filters};
    // A recorded filter replaces the current one rather than adding to it: "swift,py" leaves just
    // those two types. An absent one keeps what is set now, as do the filters an entry doesn't
    // record.
    if (entry.fileTypeFilter) {
        const QStringList types = entry.fileTypeFilter->split(u',', Qt::SkipEmptyParts);
        result.filters.fileTypes = QSet<QString>(types.begin(), types.end());
    }
    if (entry.pathFilter)
        result.filters.pathPattern = entry.pathFilter;
    return result;
}
