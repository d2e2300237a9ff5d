/*
 * Holds the rules that turn stored search results into what the views show. Scores are sorted into
 * levels by shared thresholds, and those levels are then mapped to texts, symbols and colour
 * names. Other functions group and rank cards, choose file buttons, shorten paths and snippets,
 * and convert results to and from variant maps. The functions keep no state apart from one
 * replaceable pointer, which decides who reveals a document.
 */
#include "ViewModels/SearchResultRules.h"

#include "Platform/DesktopServices.h"
#include "Utilities/FilePaths.h"
#include "Utilities/TextUtilities.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

// Not owned; null selects the shared desktop revealer.
FileRevealer *g_resultRevealer = nullptr;

// Not a number counts as below every threshold.
bool reaches(double score, double threshold) { return std::isfinite(score) && score >= threshold; }

// printf's "%.0f%%": no decimal separator, so no locale plays a part.
QString percentText(double hundredfold)
{
    // The largest finite double prints as 309 digits, so sign, percent sign and terminator fit as
    // well.
    char text[400];
    std::snprintf(text, sizeof text, "%.0f%%", hundredfold);
    return QString::fromLatin1(text);
}

} // namespace

QString resultCountText(qsizetype count)
{
    return u"%1 result%2 found"_s.arg(count).arg(count == 1 ? QString() : u"s"_s);
}

MatchQuality matchQuality(double topScore)
{
    // The higher threshold has to be tested first, since a score of 0.95 passes both.
    if (reaches(topScore, kExcellentScore))
        return MatchQuality::excellent;
    if (reaches(topScore, kTopGroupScore))
        return MatchQuality::good;
    return MatchQuality::none;
}

QString matchQualityText(MatchQuality quality)
{
    switch (quality) {
    case MatchQuality::excellent: return u"• Excellent match"_s;
    case MatchQuality::good: return u"• Good match"_s;
    case MatchQuality::none: break;
    }
    return {};
}

QString matchQualityColor(MatchQuality quality)
{
    switch (quality) {
    case MatchQuality::excellent: return u"green"_s;
    case MatchQuality::good: return u"blue"_s;
    case MatchQuality::none: break;
    }
    return {};
}

ResultCardGroups resultCardGroups(const QList<SearchResult> &results)
{
    QList<SearchResult> top;
    QList<SearchResult> related;
    // Each group keeps the stored order, which the loops below then reverse.
    for (const SearchResult &result : results)
        (reaches(result.score, kTopGroupScore) ? top : related).append(result);
    ResultCardGroups groups;
    // With five results of which two are top, the related cards get ranks 5, 4, 3 and the top
    // cards 2, 1, so the numbers run down without a gap across both groups.
    const int all = int(results.size());
    for (int i = 0; i < related.size(); ++i)
        groups.related.append({related[related.size() - 1 - i], all - i, false});
    for (int i = 0; i < top.size(); ++i) {
        const int rank = int(top.size()) - i;
        groups.top.append({top[top.size() - 1 - i], rank, rank == 1});
    }
    return groups;
}

QList<SearchResult> fileButtonResults(const QList<SearchResult> &results)
{
    QList<SearchResult> best;  // one per file, in the order the files first appear
    // Maps a file path to its position in the list of best results, so a better result replaces
    // the earlier one without moving the file's slot.
    QHash<QString, qsizetype> slotOfFile;
    for (const SearchResult &result : results) {
        const auto found = slotOfFile.constFind(result.filePath);
        if (found == slotOfFile.cend()) {
            slotOfFile.insert(result.filePath, best.size());
            best.append(result);
        } else if (result.score > best[*found].score) {
            best[*found] = result;
        }
    }
    // Not-a-number scores sort last; equal scores keep their order.
    std::stable_sort(best.begin(), best.end(), [](const SearchResult &a, const SearchResult &b) {
        // Comparing a not-a-number score with > is false both ways, which would break the
        // consistent ordering the sort requires. Non-finite scores are therefore equal to each
        // other and come after finite ones.
        if (!std::isfinite(a.score) || !std::isfinite(b.score))
            return std::isfinite(a.score) && !std::isfinite(b.score);
        return a.score > b.score;
    });
    if (best.size() > kFileButtonCount)
        best.remove(kFileButtonCount, best.size() - kFileButtonCount);
    return best;
}

QString truncatedPercentText(double score)
{
    // Adding 0.0 turns a negative zero into a plain one: -0.003 becomes -0.3, truncates to -0 and
    // prints as "0%" instead of "-0%".
    return percentText(std::isfinite(score) ? std::trunc(score * 100) + 0.0 : 0.0);
}

QString fileScoreColor(double score) { return reaches(score, kStrongFileScore) ? u"green"_s : u"orange"_s; }

QString resultFileIcon(const QString &originalFilePath)
{
    // Keys must be lower case, because the extension is lowered before the lookup.
    static const QHash<QString, QString> icons{
        {u"swift"_s, u"swift"_s},
        {u"py"_s, u"doc.text"_s},
        {u"python"_s, u"doc.text"_s},
        {u"js"_s, u"doc.text"_s},
        {u"ts"_s, u"doc.text"_s},
        {u"tsx"_s, u"doc.text"_s},
        {u"jsx"_s, u"doc.text"_s},
        {u"md"_s, u"doc.text"_s},
        {u"markdown"_s, u"doc.text"_s},
        {u"txt"_s, u"doc.plaintext"_s},
        {u"json"_s, u"doc.text.magnifyingglass"_s},
        {u"xml"_s, u"doc.text.magnifyingglass"_s},
        {u"yaml"_s, u"doc.text.magnifyingglass"_s},
        {u"yml"_s, u"doc.text.magnifyingglass"_s},
    };
    // Taking the last component first keeps a dot in a folder name from being read as an
    // extension. Unlisted extensions get "doc".
    return icons.value(lowercased(pathExtension(lastPathComponent(originalFilePath))), u"doc"_s);
}

// A chunk of exactly 150 grapheme clusters still counts as short; one of 151 is collapsed.
bool isLongChunk(const QString &chunk) { return graphemeCount(chunk) > kCollapsedSnippetLength; }

QString displayedSnippet(const QString &chunk, bool expanded)
{
    if (expanded || !isLongChunk(chunk))
        return chunk;
    return graphemePrefix(chunk, kCollapsedSnippetLength) + u"..."_s;
}

QString truncatedPath(const QString &path)
{
    // A leading slash yields an empty first piece: "/a/b" has three pieces and stays whole, while
    // "/a/b/c" has four and becomes ".../b/c".
    const QStringList pieces = path.split(u'/');
    if (pieces.size() < 4)
        return path;
    return u".../"_s + pieces.sliced(pieces.size() - 2).join(u'/');
}

Relevance relevance(double score)
{
    // Uses the same thresholds as matchQuality, so a card's badge agrees with the group it is
    // placed in.
    if (reaches(score, kExcellentScore))
        return Relevance::high;
    if (reaches(score, kTopGroupScore))
        return Relevance::medium;
    return Relevance::low;
}

QString relevanceStar(Relevance level)
{
    switch (level) {
    case Relevance::high: return u"star.fill"_s;
    case Relevance::medium: return u"star.leadinghalf.filled"_s;
    case Relevance::low: break;
    }
    return u"star"_s;
}

QString relevanceColor(Relevance level)
{
    switch (level) {
    case Relevance::high: return u"green"_s;
    case Relevance::medium: return u"blue"_s;
    case Relevance::low: break;
    }
    return u"orange"_s;
}

QString roundedPercentText(double score)
{
    return percentText(std::isfinite(score) ? score * 100 : 0.0);
}

QVariantMap searchResultForm(const SearchResult &result)
{
    QVariantMap form = variantFromJson(encodeSearchResult(result)).toMap();
    // The id travels as text without braces, a form QUuid reads back in searchResultFromForm.
    form.insert(u"id"_s, result.id.toString(QUuid::WithoutBraces));
    return form;
}

SearchResult searchResultFromForm(const QVariantMap &form)
{
    const QVariant line = form.value(u"line"_s);
    SearchResult result(form.value(u"file"_s).toString(),
                        line.isValid() && !line.isNull() ? std::optional<qint64>(line.toLongLong()) : std::nullopt,
                        form.value(u"chunk"_s).toString(), form.value(u"score"_s).toDouble());
    // Without a readable id the result keeps the one it was constructed with.
    if (const QUuid id(form.value(u"id"_s).toString()); !id.isNull())
        result.id = id;
    return result;
}

QList<SearchResult> searchResultsFromForms(const QVariantList &forms)
{
    QList<SearchResult> results;
    results.reserve(forms.size());
    // Each form yields one result in the same position, so counts and ranks match the stored list.
    for (const QVariant &form : forms)
        results.append(searchResultFromForm(form.toMap()));
    return results;
}

void revealDocument(const SearchResult &result)
{
    (g_resultRevealer ? *g_resultRevealer : static_cast<FileRevealer &>(DBusFileRevealer::shared()))
        .reveal(result.originalFilePath());
}

// The pointer is kept without taking ownership, so the object must stay alive until another one or
// null is set.
void setResultRevealer(FileRevealer *revealer) { g_resultRevealer = revealer; }
