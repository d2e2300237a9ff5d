/*
 * Finds a longest strictly increasing run by keeping, for each length, the smallest element that
 * can end one, then following the back links from the last tail: {2, 0, 1} keeps 0 and 1.
 */
#include "ViewModels/KeyedListModel.h"

#include <algorithm>

QList<bool> longestIncreasingRun(const QList<int> &sequence)
{
    QList<int> tails;  // the index in `sequence` of the smallest tail of each length
    QList<int> previous(sequence.size(), -1);
    for (int i = 0; i < sequence.size(); ++i) {
        // lower_bound keeps the run strict: an equal value replaces its tail instead of extending
        // it.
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
