#include "Views/ModuleQuickWidget.h"

#include "Platform/Logger.h"
#include "Views/PreviewRegistry.h"
#include "Views/QmlModule.h"

#include <QCoreApplication>
#include <QMoveEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWidget>

namespace {

// Tells the view when its window moves on screen: the view only learns of its own moves, and
// its items' screen places (which assistive technology reads) would keep the window's place
// from before the window manager framed it.
class WindowMoveRelay : public QObject {
public:
    explicit WindowMoveRelay(QQuickWidget &view) : QObject(&view), m_view(view) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Move && watched == m_view.window()) {
            QMoveEvent moved(m_view.pos(), m_view.pos());
            QCoreApplication::sendEvent(&m_view, &moved);
        }
        return false;
    }

private:
    QQuickWidget &m_view;
};

} // namespace

QQuickWidget *makeModuleQuickWidget(const QString &qmlFile, const QVariantMap &properties, QWidget &parent)
{
    auto *view = new QQuickWidget(&parent);
    addVexTalkImportPath(*view->engine());
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    const QUrl source(QLatin1String(PreviewRegistry::kModuleUrl) + qmlFile);
    auto *component = new QQmlComponent(view->engine(), source, view);
    // Qt 6.4 crashes creating from a component that did not load.
    QObject *root = component->isReady() ? component->createWithInitialProperties(properties) : nullptr;
    if (!root) {
        static const Logger logger(QStringLiteral("com.morlenco.vextalk"));
        for (const QQmlError &error : component->errors())
            logger.error(QStringLiteral("The view %1 does not load: %2").arg(qmlFile, error.toString()));
    }
    view->setContent(source, component, root);
    parent.window()->installEventFilter(new WindowMoveRelay(*view));
    return view;
}
