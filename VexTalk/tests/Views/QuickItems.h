// Finding and clicking the items of a Qt Quick window in tests. The walk follows the item tree:
// delegates and list footers are items of their view, not QObject children of it.
#pragma once

#include <QAccessible>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

// The first item below `root` (itself included), depth first, that `matches`; null for none.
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

// The first button below `root` whose text is `text`.
inline QQuickItem *findButton(QQuickItem *root, const QString &text)
{
    return findItem(root, [&](QQuickItem *item) {
        return item->inherits("QQuickAbstractButton") && item->property("text").toString() == text;
    });
}

// The first visible button of `window` whose text or accessible name is `text`.
inline QQuickItem *findButton(QQuickWindow &window, const QString &text)
{
    return findItem(window.contentItem(), [&](QQuickItem *item) {
        return item->isVisible() && item->inherits("QQuickAbstractButton")
               && (item->property("text").toString() == text || accessibleName(item) == text);
    });
}

// The first item below `root` named `objectName`.
inline QQuickItem *findNamed(QQuickItem *root, const QString &objectName)
{
    return findItem(root, [&](QQuickItem *item) { return item->objectName() == objectName; });
}

// The first visible item of `window` with this object name.
inline QQuickItem *findNamed(QQuickWindow &window, const QString &name)
{
    return findItem(window.contentItem(),
                    [&](QQuickItem *item) { return item->isVisible() && item->objectName() == name; });
}

// Connects the signal `signal` of `sender` (a QML signal too, "cancelRequested()") to the
// slot or invokable `method` of `receiver` ("cancelIndexing()"); whether both were found.
inline bool connectToInvokable(QObject *sender, const char *signal, QObject *receiver, const char *method)
{
    const QMetaObject *from = sender->metaObject();
    const QMetaObject *to = receiver->metaObject();
    const int signalIndex = from->indexOfSignal(QMetaObject::normalizedSignature(signal).constData());
    const int methodIndex = to->indexOfMethod(QMetaObject::normalizedSignature(method).constData());
    if (signalIndex < 0 || methodIndex < 0)
        return false;
    return bool(QObject::connect(sender, from->method(signalIndex), receiver, to->method(methodIndex)));
}

// A left click at the centre of `item`.
inline void clickItem(QQuickWindow &window, QQuickItem *item, Qt::KeyboardModifiers modifiers = {})
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, modifiers, centre.toPoint());
}
