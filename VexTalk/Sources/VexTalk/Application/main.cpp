// VexTalk's entry point: the application identity, the logger, the defaults store and the
// main window. Exits with status 1 when the user interface does not load.
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Views/QmlModule.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(VexTalkPlugin)

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VexTalk"));
    QApplication::setDesktopFileName(QStringLiteral("com.morlenco.vextalk"));
    const QString filter = qEnvironmentVariable("VEXTALK_LOG", QStringLiteral("info"));
    if (!Logger::configure(filter))
        std::fprintf(stderr, "VEXTALK_LOG=%s is not a log filter; using \"info\"\n", filter.toUtf8().constData());
    Logger::installQtMessageRouting();
    (void)DefaultsStore::shared();

    QQmlApplicationEngine engine;
    addVexTalkImportPath(engine);
    QStringList errors;
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [&errors](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings)
            errors.append(warning.toString());
    });
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/VexTalk/Views/MainWindow.qml")));
    if (engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "Failed to load the user interface: %s\n", errors.join(u'\n').toUtf8().constData());
        return 1;
    }
    return app.exec();
}
