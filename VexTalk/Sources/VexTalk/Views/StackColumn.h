// A column that lays its visible children out at once, not on the next frame: each as wide as
// the column and as high as its implicit height, `spacing` apart; an invisible child, or one
// without implicit height (the column's repeater), takes no room and adds no spacing. Its
// implicit width is the widest child's, its implicit height the stack's. A list that reads a
// new row's height right after making it (the message list, when it scrolls) finds the final
// one. QML type `StackColumn`.
#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class StackColumn : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit StackColumn(QQuickItem *parent = nullptr);

    [[nodiscard]] qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

signals:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;

private:
    void relayout();

    qreal m_spacing = 0;
    bool m_laying = false;
    bool m_again = false;
};
