/*
 * Brings the shown cards to a new list with as few row signals as it can, so that a view need not
 * rebuild rows that stay. Cards are matched by id: those gone are removed, then one pass from the
 * top inserts new ones and updates changed ones. Only when that pass does not arrive at the wanted
 * order is the whole list replaced by a reset. The order matters, because the insert pass counts
 * on gone cards having left already.
 */
#include "ViewModels/PromptCardModel.h"

#include "ViewModels/PromptLibraryModel.h"

#include <QSet>

#include <algorithm>

namespace {

// Whether two cards show the same.
bool showSame(const PromptTemplate &one, const PromptTemplate &other)
{
    // Covers the fields that data() serves; the badge colour follows from the category. A new role
    // needs its field here, or its changes will not reach the view.
    return one.id == other.id && one.title == other.title && one.prompt == other.prompt
           && one.category == other.category && one.icon == other.icon && one.isBuiltin == other.isBuiltin
           && one.isFavorite == other.isFavorite;
}

bool sameIds(const QList<PromptTemplate> &one, const QList<PromptTemplate> &other)
{
    // With both end iterators given, std::equal also compares the lengths, so a list with surplus
    // cards at the end does not pass.
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const PromptTemplate &a, const PromptTemplate &b) { return a.id == b.id; });
}

} // namespace

PromptCardModel::PromptCardModel(QObject *parent) : QAbstractListModel(parent) {}

void PromptCardModel::apply(const QList<PromptTemplate> &cards)
{
    // Taken before the passes so that countChanged is sent at most once, for the net difference.
    const int countBefore = count();
    removeCardsNotIn(cards);
    insertAndUpdate(cards);
    // True after a reordering. From A, B to B, A the insert pass puts B above A and leaves B, A,
    // B, which the reset replaces. Comparing ids is enough, as matching rows had their contents
    // updated on the way.
    if (!sameIds(m_cards, cards)) {
        beginResetModel();
        m_cards = cards;
        endResetModel();
    }
    if (count() != countBefore)
        emit countChanged();
}

void PromptCardModel::removeCardsNotIn(const QList<PromptTemplate> &cards)
{
    QSet<QString> kept;
    for (const PromptTemplate &card : cards)
        kept.insert(card.id);
    // From the end, a run of gone rows at a time, so the rows ahead keep their indices.
    for (qsizetype last = m_cards.size() - 1; last >= 0;) {
        if (kept.contains(m_cards[last].id)) {
            --last;
            continue;
        }
        // With A, B, C, D shown and only A and D kept, D is passed over, then `last` is 2 and
        // `first` goes back to 1, so B and C leave under one signal.
        qsizetype first = last;
        while (first > 0 && !kept.contains(m_cards[first - 1].id))
            --first;
        beginRemoveRows({}, int(first), int(last));
        m_cards.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
}

void PromptCardModel::insertAndUpdate(const QList<PromptTemplate> &cards)
{
    qsizetype row = 0;
    while (row < cards.size()) {
        // Rows above `row` already match `cards`; each turn of the loop extends that stretch.
        if (row < m_cards.size() && m_cards[row].id == cards[row].id) {
            if (!showSame(m_cards[row], cards[row])) {
                // Stored before the signal, since a view may read the row again as soon as it
                // hears of it.
                m_cards[row] = cards[row];
                emit dataChanged(index(int(row)), index(int(row)));
            }
            ++row;
            continue;
        }
        // New cards up to the next one shown already.
        const QString next = row < m_cards.size() ? m_cards[row].id : QString();
        // With A, C shown and A, B, C wanted, row 1 has C as `next`, so `end` stops at 2 and B
        // alone is inserted. Past the last shown card `next` is null and the rest goes in as one
        // block.
        qsizetype end = row;
        while (end < cards.size() && (next.isNull() || cards[end].id != next))
            ++end;
        if (end == cards.size() && !next.isNull())
            return;  // not the order of the shown cards: the caller replaces the list
        beginInsertRows({}, int(row), int(end - 1));
        for (qsizetype i = row; i < end; ++i)
            m_cards.insert(i, cards[i]);
        endInsertRows();
        row = end;
    }
}

int PromptCardModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a card, and cards have no children.
    return parent.isValid() ? 0 : count();
}

QVariant PromptCardModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_cards.size())
        return {};
    const PromptTemplate &card = m_cards[index.row()];
    switch (role) {
    case PromptIdRole: return card.id;
    case TitleRole: return card.title;
    case PromptRole: return card.prompt;
    case CategoryRole: return card.category;
    case IconRole: return card.icon;
    case IsBuiltinRole: return card.isBuiltin;
    case IsFavoriteRole: return card.isFavorite;
    // Worked out from the category on each read, not stored in the card.
    case BadgeColorRole: return categoryColor(card.category);
    default: return {};
    }
}

QHash<int, QByteArray> PromptCardModel::roleNames() const
{
    // QML delegates use these names, so renaming one means changing the delegates too.
    return {{PromptIdRole, "promptId"},   {TitleRole, "title"},         {PromptRole, "prompt"},
            {CategoryRole, "category"},   {IconRole, "icon"},           {IsBuiltinRole, "isBuiltin"},
            {IsFavoriteRole, "isFavorite"}, {BadgeColorRole, "badgeColor"}};
}
