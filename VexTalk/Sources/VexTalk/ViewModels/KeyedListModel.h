// A list model of rows keyed by a text, changed in place: `applyRows` turns the rows into a new
// list by removing the rows that went, inserting the new ones and moving the fewest (those off
// the longest run that kept its order), then signalling the kept rows that changed, so a list
// view keeps its position, its delegates and its transitions. `count` follows the rows. The
// sidebar's threads and the saved searches' lists derive from it. Main thread.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <utility>

// Which elements of `sequence` form one longest strictly increasing run (not necessarily
// adjacent), in O(n log n).
[[nodiscard]] QList<bool> longestIncreasingRun(const QList<int> &sequence);

class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int count() const { return rowCount(); }

signals:
    void countChanged();

protected:
    // Beyond this many moves and insertions one reset is cheaper than the single steps.
    static constexpr qsizetype kMaxSingleSteps = 64;

    // Changes `rows` (the model's storage) in place into `next`. `keyOf(row)` is a row's key;
    // `looksLike(a, b)` whether two rows with one key show the same. Returns false, with only
    // the removals done, when more than kMaxSingleSteps moves and insertions would be needed:
    // the caller then resets to `next`.
    template<typename Row, typename KeyOf, typename LooksLike>
    bool applyRows(QList<Row> &rows, const QList<Row> &next, KeyOf keyOf, LooksLike looksLike);

    // Replaces every row at once.
    template<typename Row>
    void resetRows(QList<Row> &rows, QList<Row> next);
};

template<typename Row>
void KeyedListModel::resetRows(QList<Row> &rows, QList<Row> next)
{
    beginResetModel();
    rows = std::move(next);
    endResetModel();
    emit countChanged();
}

template<typename Row, typename KeyOf, typename LooksLike>
bool KeyedListModel::applyRows(QList<Row> &rows, const QList<Row> &next, KeyOf keyOf, LooksLike looksLike)
{
    const auto indexOf = [&](const QString &key) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (keyOf(rows[i]) == key)
                return int(i);
        }
        return -1;
    };

    // Removals first, a run of neighbours at a time.
    QSet<QString> kept;
    for (const Row &row : next)
        kept.insert(keyOf(row));
    for (int last = int(rows.size()) - 1; last >= 0;) {
        if (kept.contains(keyOf(rows[last]))) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !kept.contains(keyOf(rows[first - 1])))
            --first;
        beginRemoveRows({}, first, last);
        rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }

    // The rows that stay where they are: the longest run of old rows already in the new order.
    QHash<QString, int> oldIndex;
    for (int i = 0; i < rows.size(); ++i)
        oldIndex.insert(keyOf(rows[i]), i);
    QList<int> sequence;
    for (const Row &row : next) {
        if (const auto it = oldIndex.constFind(keyOf(row)); it != oldIndex.cend())
            sequence.append(*it);
    }
    const QList<bool> inRun = longestIncreasingRun(sequence);
    QSet<QString> settled;
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        if (inRun[i])
            settled.insert(keyOf(rows[sequence[i]]));
    }
    if (next.size() - settled.size() > kMaxSingleSteps)
        return false;

    // Each row of the new order goes just after the one before it; the settled ones are there.
    int previous = -1;
    for (const Row &row : next) {
        const QString key = keyOf(row);
        if (settled.contains(key)) {
            previous = indexOf(key);
            continue;
        }
        const int current = indexOf(key);
        if (current < 0) {
            beginInsertRows({}, previous + 1, previous + 1);
            rows.insert(previous + 1, row);
            endInsertRows();
            previous += 1;
            continue;
        }
        const int destination = previous + 1;
        if (destination != current && destination != current + 1) {
            beginMoveRows({}, current, current, {}, destination);
            rows.move(current, destination > current ? destination - 1 : destination);
            endMoveRows();
        }
        previous = indexOf(key);
    }

    for (int i = 0; i < next.size(); ++i) {
        const bool changed = !looksLike(rows[i], next[i]);
        rows[i] = next[i];
        if (changed)
            emit dataChanged(index(i), index(i));
    }
    emit countChanged();
    return true;
}
