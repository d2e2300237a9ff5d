#include "Views/PreviewRenderer.h"

#include "Platform/HttpClient.h"
#include "Utilities/TextUtilities.h"
#include "Utilities/VexTalkError.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/ChatWindowState.h"
#include "Views/PreviewSession.h"
#include "Views/ThemeSettings.h"
#include "Views/WidgetPalette.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace {

void collectTexts(QQuickItem *item, QStringList &texts)
{
    if (!item->isVisible() || item->opacity() == 0)
        return;
    const QVariant text = item->property("text");
    if (text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty()
        && item->metaObject()->indexOfProperty("font") >= 0)
        texts.append(withoutWordJoiners(text.toString()));  // as a person reads it
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

// Whether an image item at or below `item` is still loading (they load off the main thread).
bool imagesLoading(QQuickItem *item)
{
    constexpr int loading = 2;  // QQuickImageBase::Loading
    if (item->inherits("QQuickImageBase") && item->property("status").toInt() == loading)
        return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.begin(), children.end(), imagesLoading);
}

// How long a seeded view's requests (the local model list's) may take before the picture.
constexpr int kRequestWaitMs = 5000;

// The seeded objects that the created object declares properties for.
void addSeededProperties(const QObject &object, const PreviewSession &session, QVariantMap &properties)
{
    const QMetaObject *type = object.metaObject();
    if (session.viewModel() && type->indexOfProperty("viewModel") >= 0)
        properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(session.viewModel()));
    if (type->indexOfProperty("windowState") >= 0)
        properties.insert(QStringLiteral("windowState"), QVariant::fromValue(session.windowState()));
}

} // namespace

namespace PreviewRenderer {

std::unique_ptr<QQuickWindow> createFromFixture(QQmlEngine &engine, const QUrl &url, const PreviewFixture &fixture,
                                                QSize size, QStringList *errors)
{
    std::unique_ptr<PreviewSession> session;
    if (fixture.seed) {
        try {
            session = std::make_unique<PreviewSession>(*fixture.seed);
        } catch (const VexTalkError &error) {
            errors->append(url.toString() + QStringLiteral(": ") + error.description());
            return nullptr;
        }
    }
    QQmlComponent component(&engine, url);
    QObject *object = component.isError() ? nullptr : component.beginCreate(engine.rootContext());
    if (object) {
        QVariantMap properties = fixture.properties;
        if (session)
            addSeededProperties(*object, *session, properties);
        component.setInitialProperties(object, properties);
        component.completeCreate();
        if (component.isError()) {
            delete object;
            object = nullptr;
        }
    }
    if (!object) {
        for (const QQmlError &error : component.errors())
            errors->append(error.toString());
        return nullptr;
    }
    std::unique_ptr<QQuickWindow> window;
    if (auto *asWindow = qobject_cast<QQuickWindow *>(object)) {
        window.reset(asWindow);
    } else if (auto *item = qobject_cast<QQuickItem *>(object)) {
        window = std::make_unique<QQuickWindow>();
        // What the view is drawn over in the app: the theme's window colour.
        window->setColor(widgetPalette(ThemeSettings::shared().isDark()).color(QPalette::Window));
        item->setParent(window.get());
        item->setParentItem(window->contentItem());
        item->setSize(size);
    } else {
        delete object;
        errors->append(url.toString() + QStringLiteral(": the root object is neither an Item nor a Window"));
        return nullptr;
    }
    const bool seeded = session != nullptr;
    // The last child, so the view goes before it.
    if (session)
        session.release()->setParent(window.get());
    window->resize(size);
    window->show();
    // Work the view posted for once it is shown (Qt.callLater) runs before the first picture,
    // and the images that load in the background are in (5 s at most).
    QCoreApplication::processEvents();
    // A seeded view shows the answers of its requests, when they come soon enough.
    const QDeadlineTimer requestDeadline(seeded ? kRequestWaitMs : 0);
    while (HttpClient::runningRequestCount() > 0 && !requestDeadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    const QDeadlineTimer imageDeadline(5000);
    while (imagesLoading(window->contentItem()) && !imageDeadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::processEvents();
    return window;
}

std::unique_ptr<QQuickWindow> create(QQmlEngine &engine, const QUrl &url, const QVariantMap &properties, QSize size,
                                     QStringList *errors)
{
    return createFromFixture(engine, url, PreviewFixture{properties, std::nullopt}, size, errors);
}

PreviewSession *session(QQuickWindow &window)
{
    return window.findChild<PreviewSession *>(QString(), Qt::FindDirectChildrenOnly);
}

QStringList visibleTexts(QQuickWindow &window)
{
    QStringList texts;
    collectTexts(window.contentItem(), texts);
    return texts;
}

} // namespace PreviewRenderer
