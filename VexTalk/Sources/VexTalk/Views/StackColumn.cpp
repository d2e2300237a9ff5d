#include "Views/StackColumn.h"

StackColumn::StackColumn(QQuickItem *parent) : QQuickItem(parent) {}

void StackColumn::setSpacing(qreal spacing)
{
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    emit spacingChanged();
    relayout();
}

void StackColumn::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemChildAddedChange) {
        QQuickItem *child = data.item;
        connect(child, &QQuickItem::implicitWidthChanged, this, &StackColumn::relayout);
        connect(child, &QQuickItem::implicitHeightChanged, this, &StackColumn::relayout);
        connect(child, &QQuickItem::visibleChanged, this, &StackColumn::relayout);
        relayout();
    } else if (change == ItemChildRemovedChange) {
        disconnect(data.item, nullptr, this, nullptr);
        relayout();
    }
    QQuickItem::itemChange(change, data);
}

void StackColumn::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

void StackColumn::componentComplete()
{
    QQuickItem::componentComplete();
    relayout();
}

void StackColumn::relayout()
{
    // A change that arrives while the children are placed (a width that follows this column's
    // implicit width, a child that resizes) places them again, a few times at most.
    if (m_laying) {
        m_again = true;
        return;
    }
    m_laying = true;
    for (int pass = 0; pass < 4; ++pass) {
        m_again = false;
        qreal y = 0;
        qreal widest = 0;
        bool first = true;
        for (QQuickItem *child : childItems()) {
            if (!child->isVisible())
                continue;
            child->setWidth(width() - child->x());
            // An empty child (the column's repeater among them) takes no room either.
            if (child->implicitHeight() <= 0)
                continue;
            if (!first)
                y += m_spacing;
            first = false;
            child->setPosition(QPointF(child->x(), y));
            // A height that already follows the implicit one is left to it: setting it
            // explicitly makes a text lay itself out again at every change.
            if (child->height() != child->implicitHeight())
                child->setHeight(child->implicitHeight());
            y += child->height();
            widest = std::max(widest, child->x() + child->implicitWidth());
        }
        setImplicitSize(widest, y);
        if (!m_again)
            break;
    }
    m_laying = false;
}
