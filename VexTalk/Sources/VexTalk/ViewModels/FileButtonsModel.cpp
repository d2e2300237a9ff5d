/*
 * Turns search results in QML form into typed results and button maps, kept as parallel lists so
 * that a button's index finds its document again.
 */
#include "ViewModels/FileButtonsModel.h"

#include "Utilities/FilePaths.h"
#include "ViewModels/SearchResultRules.h"

using namespace Qt::Literals::StringLiterals;

void FileButtonsModel::setResults(const QVariantList &results)
{
    if (results == m_results)
        return;
    m_results = results;
    const QList<SearchResult> read = searchResultsFromForms(results);
    m_shown = fileButtonResults(read);
    // Emptied before refilling, so button 2 still matches `m_shown[2]`.
    m_buttons.clear();
    for (const SearchResult &result : std::as_const(m_shown)) {
        m_buttons.append(QVariantMap{{u"id"_s, result.id.toString(QUuid::WithoutBraces)},
                                     {u"name"_s, lastPathComponent(result.originalFilePath())},
                                     {u"percentText"_s, truncatedPercentText(result.score)},
                                     {u"percentColor"_s, fileScoreColor(result.score)}});
    }
    // Emitted once both lists are rebuilt, since bindings read `buttons` at once.
    emit resultsChanged();
}

void FileButtonsModel::reveal(int index) const
{
    // An index outside the current list, such as -1, does nothing.
    if (index >= 0 && index < m_shown.size())
        revealDocument(m_shown[index]);
}
