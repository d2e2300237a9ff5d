// Creating one QML file of the module in a window of its own, for previews and tests. An
// Item root gets a window of the given size; a Window root is used as it is. A seeded fixture
// makes its PreviewSession first (the view's `viewModel` and `windowState` come from it); the
// session lives as long as the window and goes after the view.
#pragma once

#include "Views/PreviewRegistry.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class PreviewSession;
class QQmlEngine;
class QQuickWindow;

namespace PreviewRenderer {

// The window holding the created object, shown (offscreen under the offscreen platform) and
// with the work it posted on showing done, its images loaded (for a seeded fixture also its HTTP
// requests done, for at most 5 s), or null with the component's errors (file:line:
// text) in `errors`.
[[nodiscard]] std::unique_ptr<QQuickWindow> createFromFixture(QQmlEngine &engine, const QUrl &url,
                                                              const PreviewFixture &fixture, QSize size, QStringList *errors);
// The same without a seed.
[[nodiscard]] std::unique_ptr<QQuickWindow> create(QQmlEngine &engine, const QUrl &url, const QVariantMap &properties,
                                                   QSize size, QStringList *errors);
// The session of a window made from a seeded fixture; null otherwise.
[[nodiscard]] PreviewSession *session(QQuickWindow &window);
// The texts of the visible text items of `window`, in item-tree order, as a person reads them
// (without display joiners).
[[nodiscard]] QStringList visibleTexts(QQuickWindow &window);

} // namespace PreviewRenderer
