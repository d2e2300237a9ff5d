// Finding items of a Qt Quick scene in tests.
#pragma once

#include <QQuickItem>

#include <functional>

// The first item of the tree below `root` (itself included, depth first) that `matches`.
inline QQuickItem *findItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &matches)
{
    if (matches(root))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, matches))
            return found;
    }
    return nullptr;
}
