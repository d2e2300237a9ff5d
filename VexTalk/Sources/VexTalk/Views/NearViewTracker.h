// Tells items whether they are near the part of the window that shows them: the viewport of
// the nearest enclosing flickable (a list), or the whole window outside one. A tracked item's
// bool property `nearView` turns true once the item comes within half a viewport of that part
// and false once it is more than one and a half viewports away. Decided before each frame,
// after lists and columns have placed their items, whenever a tracked item or an ancestor of
// one moved or resized; so a long column can make its heavy children only where they can be
// seen, without making those an unplaced child seemed to be near for a moment.
// QML type `NearViewTracker`.
#pragma once

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class NearViewTracker : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit NearViewTracker(QQuickItem *parent = nullptr);

    // Follows `item` until it is destroyed; its `nearView` is set before the next frame.
    Q_INVOKABLE void track(QQuickItem *item);

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void componentComplete() override;

private:
    // Asks for a decision whenever `item` moves or resizes.
    void watchMoves(QQuickItem *item);
    // The same for `item` and its ancestors up to this tracker's.
    void watch(QQuickItem *item);
    // The same for this tracker's ancestors and every tracked item.
    void watchAll();
    // The part of the scene that shows this tracker's items; empty outside a window.
    [[nodiscard]] QRectF visibleArea() const;

    QList<QPointer<QQuickItem>> m_items;
};
