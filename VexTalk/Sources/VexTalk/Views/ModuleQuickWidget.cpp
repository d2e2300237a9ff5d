#include "Views/ModuleQuickWidget.h"

#include "Platform/Logger.h"
#include "Views/PreviewRegistry.h"
#include "Views/QmlModule.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWidget>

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
    return view;
}
