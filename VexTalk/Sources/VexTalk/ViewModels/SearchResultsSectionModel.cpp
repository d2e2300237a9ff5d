/*
 * Derives a result section's header and card groups from a list of result forms. One setter parses
 * the list, applies the shared result rules and caches all outputs, which the getters then return.
 */
#include "ViewModels/SearchResultsSectionModel.h"

#include "ViewModels/SearchResultRules.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QVariantList cardForms(const QList<ResultCardPlacement> &cards)
{
    QVariantList forms;
    for (const ResultCardPlacement &card : cards) {
        forms.append(QVariantMap{{u"id"_s, card.result.id.toString(QUuid::WithoutBraces)},
                                 {u"rank"_s, card.rank},
                                 {u"isTopResult"_s, card.isTopResult},
                                 {u"result"_s, searchResultForm(card.result)}});
    }
    return forms;
}

} // namespace

void SearchResultsSectionModel::setResults(const QVariantList &results)
{
    if (results == m_results)
        return;
    m_results = results;
    const QList<SearchResult> read = searchResultsFromForms(results);
    const ResultCardGroups groups = resultCardGroups(read);
    // Judges the first stored result, not the highest score, and guards against an empty list.
    const MatchQuality quality = read.isEmpty() ? MatchQuality::none : matchQuality(read.first().score);
    m_headerText = resultCountText(read.size());
    m_matchText = matchQualityText(quality);
    m_matchColor = matchQualityColor(quality);
    m_labelled = groups.labelled();
    m_relatedCards = cardForms(groups.related);
    m_topCards = cardForms(groups.top);
    // Emitted after all fields are set, so no binding reads a mix of old and new values.
    emit resultsChanged();
}
