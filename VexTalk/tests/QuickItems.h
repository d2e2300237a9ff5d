// Finding items of a Qt Quick scene in tests, by walking the item tree (delegates and list
// footers are items of their view, not QObject children of it).
#pragma once

#include <QQuickItem>
#include <QString>

#include <functional>

// The first item at or below `root`, in tree order, that `matches`; null for none.
inline QQuickItem *findItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &matches)
{
    if (!root)
        return nullptr;
    if (matches(root))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, matches))
            return found;
    }
    return nullptr;
}

inline QQuickItem *findNamed(QQuickItem *root, const QString &objectName)
{
    return findItem(root, [&](QQuickItem *item) { return item->objectName() == objectName; });
}
