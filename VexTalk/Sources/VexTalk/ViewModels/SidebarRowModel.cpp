#include "ViewModels/SidebarRowModel.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Beyond this many moves and insertions one reset is cheaper than the single steps.
constexpr qsizetype kMaxSingleSteps = 64;

// Which elements of `sequence` form one longest strictly increasing run (not necessarily
// adjacent), in O(n log n).
QList<bool> longestIncreasingRun(const QList<int> &sequence)
{
    QList<int> tails;          // the index in `sequence` of the smallest tail of each length
    QList<int> previous(sequence.size(), -1);
    for (int i = 0; i < sequence.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), sequence[i],
                                         [&](int index, int value) { return sequence[index] < value; });
        const qsizetype length = at - tails.begin();
        if (length > 0)
            previous[i] = tails[length - 1];
        if (at == tails.end())
            tails.append(i);
        else
            *at = i;
    }
    QList<bool> kept(sequence.size(), false);
    for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = previous[i])
        kept[i] = true;
    return kept;
}

} // namespace

bool SidebarRow::looksLike(const SidebarRow &other) const
{
    return thread.id == other.thread.id && thread.title == other.thread.title
           && thread.folderPath == other.thread.folderPath && thread.category == other.thread.category
           && thread.isPinned == other.thread.isPinned && thread.updatedAt == other.thread.updatedAt
           && period == other.period && selected == other.selected && editing == other.editing;
}

SidebarRowModel::SidebarRowModel(QObject *parent) : QAbstractListModel(parent) {}

QString SidebarRowModel::firstSection() const
{
    return m_rows.isEmpty() ? QString() : rawValue(m_rows.first().period);
}

void SidebarRowModel::endChange(const QString &firstSectionBefore)
{
    emit countChanged();
    if (firstSection() != firstSectionBefore)
        emit firstSectionChanged();
}

void SidebarRowModel::reset(QList<SidebarRow> rows)
{
    const QString firstBefore = firstSection();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    endChange(firstBefore);
}

int SidebarRowModel::indexOf(const QString &threadId) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].thread.id == threadId)
            return int(i);
    }
    return -1;
}

void SidebarRowModel::removeRowsNotIn(const QList<SidebarRow> &rows)
{
    QSet<QString> kept;
    for (const SidebarRow &row : rows)
        kept.insert(row.thread.id);
    for (int last = int(m_rows.size()) - 1; last >= 0;) {
        if (kept.contains(m_rows[last].thread.id)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !kept.contains(m_rows[first - 1].thread.id))
            --first;
        beginRemoveRows({}, first, last);
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
}

void SidebarRowModel::moveAfter(int from, int after)
{
    const int destination = after + 1;
    if (destination == from || destination == from + 1)
        return;
    beginMoveRows({}, from, from, {}, destination);
    m_rows.move(from, destination > from ? destination - 1 : destination);
    endMoveRows();
}

void SidebarRowModel::apply(QList<SidebarRow> rows)
{
    const QString firstBefore = firstSection();
    removeRowsNotIn(rows);

    // The rows that stay where they are: the longest run of old rows already in the new order.
    QHash<QString, int> oldIndex;
    for (int i = 0; i < m_rows.size(); ++i)
        oldIndex.insert(m_rows[i].thread.id, i);
    QList<int> sequence;
    for (const SidebarRow &row : std::as_const(rows)) {
        if (const auto it = oldIndex.constFind(row.thread.id); it != oldIndex.cend())
            sequence.append(*it);
    }
    const QList<bool> inRun = longestIncreasingRun(sequence);
    QSet<QString> settled;
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        if (inRun[i])
            settled.insert(m_rows[sequence[i]].thread.id);
    }
    if (rows.size() - settled.size() > kMaxSingleSteps) {
        reset(std::move(rows));
        return;
    }

    // Each row of the new order goes just after the one before it; the settled ones are there.
    int previous = -1;
    for (const SidebarRow &row : std::as_const(rows)) {
        const QString &id = row.thread.id;
        if (settled.contains(id)) {
            previous = indexOf(id);
            continue;
        }
        const int current = indexOf(id);
        if (current < 0) {
            beginInsertRows({}, previous + 1, previous + 1);
            m_rows.insert(previous + 1, row);
            endInsertRows();
            previous += 1;
        } else {
            moveAfter(current, previous);
            previous = indexOf(id);
        }
    }

    for (int i = 0; i < rows.size(); ++i) {
        const bool changed = !m_rows[i].looksLike(rows[i]);
        m_rows[i] = std::move(rows[i]);
        if (changed)
            emit dataChanged(index(i), index(i));
    }
    // The date lines follow the clock whenever the list changes; only built rows read them.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {FormattedDateRole});
    endChange(firstBefore);
}

int SidebarRowModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant SidebarRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SidebarRow &row = m_rows[index.row()];
    const ChatThread &thread = row.thread;
    switch (role) {
    case IdRole:
        return thread.id;
    case TitleRole:
        return thread.title;
    case DisplayTitleRole:
        return thread.displayTitle();
    case CategoryRole:
        return thread.category.value_or(QString());
    case IsPinnedRole:
        return thread.isPinned;
    case FormattedDateRole:
        return thread.formattedDate();
    case SectionRole:
        return rawValue(row.period);
    case IsSelectedRole:
        return row.selected;
    case IsEditingRole:
        return row.editing;
    case IconRole:
        return thread.isPinned ? u"pin.fill"_s : u"bubble.left.fill"_s;
    case IconToneRole:
        return row.selected ? u"white"_s : thread.isPinned ? u"orange"_s : u"blue"_s;
    case PreviewRole:
        return m_previewReader ? m_previewReader(thread.id).value_or(QString()) : QString();
    case AccessoryRole:
        if (row.editing)
            return QString();
        if (thread.category)
            return u"categoryMenu"_s;
        return row.selected ? u"addCategory"_s : QString();
    case ShowsDeleteRole:
        return row.selected && !row.editing;
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarRowModel::roleNames() const
{
    return {{IdRole, "threadId"},
            {TitleRole, "title"},
            {DisplayTitleRole, "displayTitle"},
            {CategoryRole, "category"},
            {IsPinnedRole, "isPinned"},
            {FormattedDateRole, "formattedDate"},
            {SectionRole, "section"},
            {IsSelectedRole, "isSelected"},
            {IsEditingRole, "isEditing"},
            {IconRole, "icon"},
            {IconToneRole, "iconTone"},
            {PreviewRole, "preview"},
            {AccessoryRole, "accessory"},
            {ShowsDeleteRole, "showsDelete"}};
}
