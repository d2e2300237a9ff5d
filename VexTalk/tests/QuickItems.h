// Finding and clicking the items of a Qt Quick window in tests.
#pragma once

#include <QAccessible>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

// The first item below `root` (itself included), depth first, that `matches`.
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

// What a screen reader (and the UI reader) calls the item.
inline QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(item);
    return interface ? interface->text(QAccessible::Name) : QString();
}

// The first visible item with this object name.
inline QQuickItem *findNamed(QQuickWindow &window, const QString &name)
{
    return findItem(window.contentItem(),
                    [&](QQuickItem *item) { return item->isVisible() && item->objectName() == name; });
}

// The first visible button whose text or accessible name is `text`.
inline QQuickItem *findButton(QQuickWindow &window, const QString &text)
{
    return findItem(window.contentItem(), [&](QQuickItem *item) {
        return item->isVisible() && item->inherits("QQuickAbstractButton")
               && (item->property("text").toString() == text || accessibleName(item) == text);
    });
}

// Clicks the centre of `item`.
inline void clickItem(QQuickWindow &window, QQuickItem *item, Qt::KeyboardModifiers modifiers = {})
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, modifiers, centre.toPoint());
}
