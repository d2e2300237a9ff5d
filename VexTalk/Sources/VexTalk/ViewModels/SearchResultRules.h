// What the search results of an assistant message show, as functions of the results in the
// order the message stores them (best first from the folder search): the card section's
// header, groups and ranks, the file buttons, and each card's icon, snippet, path and score
// badge. Colours are Theme names ("green"); a score that is not a finite number is below
// every threshold and shows "0%".
//
//   resultCardGroups(results).top.last().isTopResult;  // the first stored result, rank 1
//   truncatedPercentText(0.876) == u"87%";  roundedPercentText(0.876) == u"88%"
#pragma once

#include "Models/SearchResult.h"

#include <QList>
#include <QString>
#include <QVariantMap>

class FileRevealer;

// Results at this score or more form the top group and earn "• Good match".
inline constexpr double kTopGroupScore = 0.7;
inline constexpr double kExcellentScore = 0.9;
// File buttons show their percentage green from this score, else orange.
inline constexpr double kStrongFileScore = 0.5;
// Longer chunks are collapsed to this many grapheme clusters and "...".
inline constexpr qsizetype kCollapsedSnippetLength = 150;
inline constexpr int kFileButtonCount = 3;

// "1 result found", "5 results found".
[[nodiscard]] QString resultCountText(qsizetype count);

enum class MatchQuality { none, good, excellent };
[[nodiscard]] MatchQuality matchQuality(double topScore);
// "• Excellent match", "• Good match", empty for none.
[[nodiscard]] QString matchQualityText(MatchQuality quality);
[[nodiscard]] QString matchQualityColor(MatchQuality quality);

struct ResultCardPlacement {
    SearchResult result;
    int rank = 0;
    bool isTopResult = false;
};

// The card section: the related group (below 0.7) and the top group, each in reverse stored
// order. Related cards are ranked from the number of all results down, top cards from the
// number of top results down to 1, which alone is the top result. The group labels show only
// when both groups have cards.
struct ResultCardGroups {
    QList<ResultCardPlacement> related;
    QList<ResultCardPlacement> top;
    [[nodiscard]] bool labelled() const { return !related.isEmpty() && !top.isEmpty(); }
};
[[nodiscard]] ResultCardGroups resultCardGroups(const QList<SearchResult> &results);

// The file buttons: per file (exact `filePath`) its first best-scoring result, best first
// (equal scores in the order their files first appear), at most three.
[[nodiscard]] QList<SearchResult> fileButtonResults(const QList<SearchResult> &results);
// The score times 100 truncated toward zero, with "%".
[[nodiscard]] QString truncatedPercentText(double score);
[[nodiscard]] QString fileScoreColor(double score);

// The card: the symbol of the lower-cased extension of the document's name.
[[nodiscard]] QString resultFileIcon(const QString &originalFilePath);
[[nodiscard]] bool isLongChunk(const QString &chunk);
// The whole chunk when expanded or short, else its first 150 grapheme clusters and "...".
[[nodiscard]] QString displayedSnippet(const QString &chunk, bool expanded);
// The path split at "/" (empty pieces kept): whole below four pieces, else ".../" and the
// last two pieces.
[[nodiscard]] QString truncatedPath(const QString &path);

enum class Relevance { high, medium, low };
[[nodiscard]] Relevance relevance(double score);
// "star.fill", "star.leadinghalf.filled", "star".
[[nodiscard]] QString relevanceStar(Relevance level);
[[nodiscard]] QString relevanceColor(Relevance level);
// The score times 100 rounded to a whole number, with "%" ("%.0f%%", locale-independent).
[[nodiscard]] QString roundedPercentText(double score);

// A result as the message list publishes it (its JSON form with "id") and back; a form that
// does not read gives an empty result.
[[nodiscard]] QVariantMap searchResultForm(const SearchResult &result);
[[nodiscard]] SearchResult searchResultFromForm(const QVariantMap &form);
[[nodiscard]] QList<SearchResult> searchResultsFromForms(const QVariantList &forms);

// Shows the document a result was found in (a sidecar's source document) in the file manager.
void revealDocument(const SearchResult &result);
// The revealer of every result view (the desktop's when null); for tests.
void setResultRevealer(FileRevealer *revealer);
