// The rules of the filter sheet and the saved-searches sheet as pure functions: the file types
// offered as toggles, reading and writing the exclusions line, and putting a history entry back
// into the composer and the filters. `FilterEditor` and `SavedSearchesModel` apply them.
//
//   parseExcludePatterns(u"test , build,,node_modules ,"_s);   // {build, node_modules, test}
//   const SearchInput reused = applyHistoryEntry(entry, model.inputText(), model.searchFilters());
#pragma once

#include "Models/SearchFilters.h"
#include "Models/SearchHistoryEntry.h"

#include <QSet>
#include <QString>
#include <QStringList>

// "swift", "py", "js", "ts", "md", "txt", "json", "xml", "html", "css", in this order.
[[nodiscard]] const QStringList &commonFileTypes();

// The pieces of `text` between commas, without the empty ones, each trimmed of horizontal
// blanks at both ends (line breaks stay); a piece of only blanks becomes the empty text.
[[nodiscard]] QSet<QString> parseExcludePatterns(const QString &text);
// The patterns joined with ", " in code-point order: the same line in every run.
[[nodiscard]] QString joinExcludePatterns(const QSet<QString> &patterns);

// The composer text and the filters of the next search.
struct SearchInput {
    QString inputText;
    SearchFilters filters;
    bool operator==(const SearchInput &) const = default;
};

// The entry's query as the input text; a present type filter split at "," (empty pieces
// dropped, blanks kept) replaces the file types, a present path filter the path pattern; the
// exclusions and dates stay.
[[nodiscard]] SearchInput applyHistoryEntry(const SearchHistoryEntry &entry, const QString &inputText,
                                            const SearchFilters &filters);
