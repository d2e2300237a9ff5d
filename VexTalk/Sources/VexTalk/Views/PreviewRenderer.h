// Creating one QML file of the module in a window of its own, for previews and tests. An
// Item root gets a window of the given size; a Window root is used as it is.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace PreviewRenderer {

// The window holding the created object, shown (offscreen under the offscreen platform),
// or null with the component's errors (file:line: text) in `errors`.
[[nodiscard]] std::unique_ptr<QQuickWindow> create(QQmlEngine &engine, const QUrl &url, const QVariantMap &properties,
                                                   QSize size, QStringList *errors);
// The texts of the visible text items of `window`, in item-tree order.
[[nodiscard]] QStringList visibleTexts(QQuickWindow &window);

} // namespace PreviewRenderer
