#include "Views/NearViewTracker.h"

#include <QQuickWindow>

#include <utility>

namespace {

const char *const kNearViewProperty = "nearView";

// Whether `item` overlaps the rows of the scene from `top` to `bottom`.
bool overlapsRows(const QQuickItem &item, qreal top, qreal bottom)
{
    const QRectF rect = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
    return rect.top() < bottom && rect.bottom() > top;
}

} // namespace

NearViewTracker::NearViewTracker(QQuickItem *parent) : QQuickItem(parent) {}

void NearViewTracker::track(QQuickItem *item)
{
    if (!item)
        return;
    m_items.append(item);
    watch(item);
    polish();
}

void NearViewTracker::watchMoves(QQuickItem *item)
{
    // Unique: the items of one column share their parents.
    connect(item, &QQuickItem::yChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
    connect(item, &QQuickItem::heightChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
}

void NearViewTracker::watch(QQuickItem *item)
{
    // Up to the first ancestor it shares with this tracker; the tracker's own are watched once.
    for (QQuickItem *moving = item; moving && !moving->isAncestorOf(this); moving = moving->parentItem())
        watchMoves(moving);
}

void NearViewTracker::watchAll()
{
    for (QQuickItem *ancestor = parentItem(); ancestor; ancestor = ancestor->parentItem())
        watchMoves(ancestor);
    for (const QPointer<QQuickItem> &item : std::as_const(m_items)) {
        if (item)
            watch(item);
    }
    polish();
}

void NearViewTracker::componentComplete()
{
    QQuickItem::componentComplete();
    watchAll();
}

void NearViewTracker::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    // Another window, or the same one through other ancestors.
    if (change == ItemSceneChange)
        watchAll();
}

QRectF NearViewTracker::visibleArea() const
{
    for (QQuickItem *ancestor = parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        if (ancestor->inherits("QQuickFlickable"))
            return ancestor->mapRectToScene(QRectF(0, 0, ancestor->width(), ancestor->height()));
    }
    return window() ? QRectF(0, 0, window()->width(), window()->height()) : QRectF();
}

void NearViewTracker::updatePolish()
{
    m_items.removeIf([](const QPointer<QQuickItem> &item) { return item.isNull(); });
    const QRectF area = visibleArea();
    if (area.isEmpty())
        return;
    // A wider band to stay near than to become near, so a small scroll back and forth neither
    // makes nor drops anything.
    const qreal reach = area.height() / 2;
    const qreal keep = area.height() * 3 / 2;
    // Copied: an item that changes may make or drop others.
    const QList<QPointer<QQuickItem>> items = m_items;
    for (const QPointer<QQuickItem> &item : items) {
        if (!item)
            continue;
        const bool near = item->property(kNearViewProperty).toBool();
        const qreal margin = near ? keep : reach;
        const bool nearNow = overlapsRows(*item, area.top() - margin, area.bottom() + margin);
        if (nearNow != near)
            item->setProperty(kNearViewProperty, nearNow);
    }
}
