// The drop overlay loaded on its own: it fades in and out with `shown`.
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The view is loaded hidden, and then one live instance is switched on and off through its
// property, so both directions of the fade are covered.
TEST(DropOverlayView, AppearsAndGoesWithShown)
{
    QQmlEngine engine;
    addVexTalkImportPath(engine);
    QStringList errors;
    auto window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + QStringLiteral("Views/DropOverlayView.qml")),
                                          {{QStringLiteral("shown"), false}}, QSize(600, 400), &errors);
    ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
    // The root item of the loaded file is the first child of the window's content item; value(0)
    // gives null when there is none, which the assertion catches.
    QQuickItem *overlay = window->contentItem()->childItems().value(0);
    ASSERT_TRUE(overlay);
    const QStringList prompt{QStringLiteral("Drop files here"), QStringLiteral("Add files to your message")};
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(PreviewRenderer::visibleTexts(*window).isEmpty());

    overlay->setProperty("shown", true);
    // The fade needs a running event loop, which qWaitFor provides; texts are read only once
    // opacity has reached its end value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->opacity() == 1.0; }, 5000));
    EXPECT_TRUE(overlay->isVisible());
    const QStringList shown = PreviewRenderer::visibleTexts(*window);
    for (const QString &text : prompt)
        EXPECT_TRUE(shown.contains(text)) << text.toStdString();
    const QList<QQuickItem *> items = overlay->findChildren<QQuickItem *>();
    EXPECT_TRUE(std::any_of(items.cbegin(), items.cend(), [](const QQuickItem *item) {
        return item->isVisible() && item->property("symbol").toString() == QStringLiteral("arrow.down.doc.fill");
    }));
    // The card sits in the middle of the area it covers.
    const QQuickItem *card = overlay->findChild<QQuickItem *>(QStringLiteral("dropCard"));
    ASSERT_TRUE(card);
    // The card's own middle is mapped into overlay coordinates. In the 600 by 400 window it must
    // be (300, 200), with one pixel allowed for rounding.
    const QPointF centre = card->mapToItem(overlay, QPointF(card->width() / 2, card->height() / 2));
    EXPECT_NEAR(centre.x(), 300, 1);
    EXPECT_NEAR(centre.y(), 200, 1);

    overlay->setProperty("shown", false);
    // Waiting on visibility rather than opacity requires the overlay to be really hidden after
    // fading, not merely transparent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay->isVisible(); }, 5000));
    EXPECT_TRUE(PreviewRenderer::visibleTexts(*window).isEmpty());
}

} // namespace
