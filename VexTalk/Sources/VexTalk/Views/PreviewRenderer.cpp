#include "Views/PreviewRenderer.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

void collectTexts(QQuickItem *item, QStringList &texts)
{
    if (!item->isVisible() || item->opacity() == 0)
        return;
    const QVariant text = item->property("text");
    if (text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty()
        && item->metaObject()->indexOfProperty("font") >= 0)
        texts.append(text.toString());
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

} // namespace

namespace PreviewRenderer {

std::unique_ptr<QQuickWindow> create(QQmlEngine &engine, const QUrl &url, const QVariantMap &properties, QSize size,
                                     QStringList *errors)
{
    QQmlComponent component(&engine, url);
    QObject *object = component.isError() ? nullptr : component.createWithInitialProperties(properties);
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
        item->setParent(window.get());
        item->setParentItem(window->contentItem());
        item->setSize(size);
    } else {
        delete object;
        errors->append(url.toString() + QStringLiteral(": the root object is neither an Item nor a Window"));
        return nullptr;
    }
    window->resize(size);
    window->show();
    return window;
}

QStringList visibleTexts(QQuickWindow &window)
{
    QStringList texts;
    collectTexts(window.contentItem(), texts);
    return texts;
}

} // namespace PreviewRenderer
