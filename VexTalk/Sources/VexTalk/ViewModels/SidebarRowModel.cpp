/*
 * Serves the sidebar's rows to QML and keeps track of the first row's section. New rows come in
 * through reset, which replaces everything, or apply, which tries to change the existing rows and
 * falls back to a reset. Both read firstSection before touching m_rows and finish with endChange,
 * which signals only if the section differs. Delegates then read each value through data, where
 * icons, accessory and preview are derived on request.
 */
#include "ViewModels/SidebarRowModel.h"

using namespace Qt::StringLiterals;

// Tells apply whether a row with the same id needs an update. A field newly shown by data has to
// be compared here too, or its change may go unnoticed. The preview is not compared, so a
// different first message alone leaves two rows alike.
bool SidebarRow::looksLike(const SidebarRow &other) const
{
    return thread.id == other.thread.id && thread.title == other.thread.title
           && thread.folderPath == other.thread.folderPath && thread.category == other.thread.category
           && thread.isPinned == other.thread.isPinned && thread.updatedAt == other.thread.updatedAt
           && period == other.period && selected == other.selected && editing == other.editing;
}

SidebarRowModel::SidebarRowModel(QObject *parent) : KeyedListModel(parent) {}

QString SidebarRowModel::firstSection() const
{
    return m_rows.isEmpty() ? QString() : rawValue(m_rows.first().period);
}

// Call it after m_rows has changed, with the section read beforehand. From an empty list to a
// first row counts as a change, because an empty list gives an empty text.
void SidebarRowModel::endChange(const QString &firstSectionBefore)
{
    if (firstSection() != firstSectionBefore)
        emit firstSectionChanged();
}

void SidebarRowModel::reset(QList<SidebarRow> rows)
{
    const QString firstBefore = firstSection();
    resetRows(m_rows, std::move(rows));
    endChange(firstBefore);
}

void SidebarRowModel::apply(QList<SidebarRow> rows)
{
    const QString firstBefore = firstSection();
    // Rows are matched by thread id and compared with looksLike. The new list is passed without a
    // move because the fallback below still needs it.
    const bool applied = applyRows(
        m_rows, rows, [](const SidebarRow &row) { return row.thread.id; },
        [](const SidebarRow &a, const SidebarRow &b) { return a.looksLike(b); });
    if (!applied) {
        resetRows(m_rows, std::move(rows));
        endChange(firstBefore);
        return;
    }
    // The date lines follow the clock whenever the list changes; only built rows read them.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {FormattedDateRole});
    endChange(firstBefore);
}

// The list is flat: a valid parent is a row, and rows have no children.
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
        // Selection wins over the pin: a selected pinned row is white, an unselected pinned one
        // orange, and the rest blue.
        return row.selected ? u"white"_s : thread.isPinned ? u"orange"_s : u"blue"_s;
    case PreviewRole:
        // Nothing is cached here, so each request calls the reader again. Without a reader or a
        // preview the text is empty.
        return m_previewReader ? m_previewReader(thread.id).value_or(QString()) : QString();
    case AccessoryRole:
        // Editing hides the accessory. Otherwise a thread with a category shows its menu whether
        // selected or not, while one without a category offers to add one only when selected.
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

// Delegates bind to these names, so a rename here must be matched in the QML.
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
