/*
 * Reads a local image file when the source is set and paints it centred inside a circular clip.
 */
#include "Views/CircularImage.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

CircularImage::CircularImage(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void CircularImage::setSource(const QUrl &source)
{
    if (m_source == source)
        return;
    m_source = source;
    // Replaced before sourceChanged, which also announces `loaded`; a source that is not a local
    // file clears the previous picture.
    m_image = source.isLocalFile() ? QImageReader(source.toLocalFile()).read() : QImage();
    emit sourceChanged();
    update();
}

void CircularImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    // A 400×200 image in a 100×100 item is fitted to 100×50 and drawn from y = 25; the parts of
    // the circle above and below stay unpainted.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    const qreal diameter = std::min(width(), height());
    QPainterPath circle;
    circle.addEllipse(QRectF((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(circle);
    painter->drawImage(target, m_image);
}
