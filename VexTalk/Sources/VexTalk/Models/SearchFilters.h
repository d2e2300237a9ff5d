// The filters of the advanced search, held by the chat window while it is open (not stored).
// Equal when the sets hold the same members and the other fields are equal.
#pragma once

#include "Models/JsonCoding.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

struct SearchFilters {
    QSet<QString> fileTypes;  // extensions without a leading dot
    std::optional<QString> pathPattern;
    QSet<QString> excludePatterns;
    std::optional<QDateTime> dateFrom;
    std::optional<QDateTime> dateTo;

    // Whether any filter is set; a present empty path pattern counts.
    [[nodiscard]] bool isActive() const;
    // "Types: md, py • Path: src • Exclude: build • Date filtered", or "No filters".
    [[nodiscard]] QString displayDescription() const;

    bool operator==(const SearchFilters &) const = default;
};

// {"fileTypes", "pathPattern", "excludePatterns", "dateFrom", "dateTo"}: the two sets as arrays
// of texts, every key optional. Read by the preview seeds.
[[nodiscard]] SearchFilters decodeSearchFilters(const Json &json);
