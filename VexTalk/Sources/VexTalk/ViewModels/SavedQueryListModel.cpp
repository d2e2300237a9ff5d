/*
 * Shows saved queries as rows whose texts are worked out when a view asks for them. New lists come
 * in through apply(), which matches rows by id, or through reset(), which replaces them all.
 */
#include "ViewModels/SavedQueryListModel.h"

#include "Utilities/Formatters.h"

namespace {

bool savedQueryLooksLike(const SavedQuery &a, const SavedQuery &b)
{
    // Decides whether a kept row signals its data. A field shown by data() has to be compared
    // here, or its change would not reach the view.
    return a.id == b.id && a.name == b.name && a.query == b.query && a.fileTypeFilter == b.fileTypeFilter
           && a.pathFilter == b.pathFilter && a.isFavorite == b.isFavorite && a.lastUsedAt == b.lastUsedAt;
}

} // namespace

SavedQueryListModel::SavedQueryListModel(QObject *parent) : KeyedListModel(parent) {}

void SavedQueryListModel::reset(QList<SavedQuery> queries) { resetRows(m_rows, std::move(queries)); }

void SavedQueryListModel::apply(const QList<SavedQuery> &queries)
{
    // A false result means the rows could not be changed in place, so the list is replaced whole.
    if (!applyRows(m_rows, queries, [](const SavedQuery &query) { return query.id; }, savedQueryLooksLike))
        reset(queries);
}

void SavedQueryListModel::refreshTimes()
{
    // With no rows the last index would be -1, hence the check. Only the time role is named, so
    // views needn't read the others again.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {LastUsedRole});
}

int SavedQueryListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant SavedQueryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SavedQuery &query = m_rows[index.row()];
    switch (role) {
    case IdRole:
        return query.id;
    case NameRole:
        return query.name;
    case DescriptionRole:
        return query.displayDescription();
    case IsFavoriteRole:
        return query.isFavorite;
    case LastUsedRole:
        // Relative to the moment of reading, so a text already shown ages until refreshTimes()
        // signals it.
        return formatRelativeDate(query.lastUsedAt);
    default:
        return {};
    }
}

QHash<int, QByteArray> SavedQueryListModel::roleNames() const
{
    return {{IdRole, "queryId"},
            {NameRole, "name"},
            {DescriptionRole, "details"},
            {IsFavoriteRole, "isFavorite"},
            {LastUsedRole, "lastUsed"}};
}
