/*
 * Serves search history entries to a view as a flat list with one row per entry. New data comes in
 * through a full reset or through a row-by-row update that matches entries by id, and both write
 * the same row list that the read methods use. Display texts are built when a role is read, not
 * stored.
 */
#include "ViewModels/SearchHistoryListModel.h"

#include "Utilities/Formatters.h"

using namespace Qt::StringLiterals;

namespace {

// Decides whether a row with a known id has to be refreshed; a field left out here could change
// without the view being told.
bool historyEntryLooksLike(const SearchHistoryEntry &a, const SearchHistoryEntry &b)
{
    return a.id == b.id && a.query == b.query && a.fileTypeFilter == b.fileTypeFilter && a.pathFilter == b.pathFilter
           && a.resultsCount == b.resultsCount && a.createdAt == b.createdAt;
}

} // namespace

SearchHistoryListModel::SearchHistoryListModel(QObject *parent) : KeyedListModel(parent) {}

void SearchHistoryListModel::reset(QList<SearchHistoryEntry> entries) { resetRows(m_rows, std::move(entries)); }

void SearchHistoryListModel::apply(const QList<SearchHistoryEntry> &entries)
{
    // When the rows cannot be changed in place, the whole list is replaced instead.
    if (!applyRows(m_rows, entries, [](const SearchHistoryEntry &entry) { return entry.id; }, historyEntryLooksLike))
        reset(entries);
}

int SearchHistoryListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SearchHistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SearchHistoryEntry &entry = m_rows[index.row()];
    switch (role) {
    case IdRole:
        return entry.id;
    case DisplayTextRole:
        return entry.displayText();
    case ResultsTextRole:
        return u"%1 results"_s.arg(entry.resultsCount);
    case CreatedRole:
        return formatRelativeDate(entry.createdAt);
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchHistoryListModel::roleNames() const
{
    return {{IdRole, "entryId"}, {DisplayTextRole, "displayText"}, {ResultsTextRole, "resultsText"}, {CreatedRole, "created"}};
}
