// An image file drawn scaled to fit and clipped to the circle inscribed in the item, painted
// on the CPU so that every scene-graph backend draws it. `loaded` says whether the file read
// as an image; nothing is drawn otherwise. QML type `CircularImage`.
#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class CircularImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY sourceChanged)

public:
    explicit CircularImage(QQuickItem *parent = nullptr);

    [[nodiscard]] QUrl source() const { return m_source; }
    // A local file; any other address loads nothing.
    void setSource(const QUrl &source);
    [[nodiscard]] bool loaded() const { return !m_image.isNull(); }

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();

private:
    QUrl m_source;
    QImage m_image;
};
