// VexTalk's entry point: the application identity, the logger, the single-instance hand-off
// and the application delegate. A second start shows the first one's window and exits 0.
#include "Application/AppDelegate.h"
#include "Application/SingleInstance.h"
#include "Views/WidgetPalette.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"

#include <QApplication>
#include <QQmlExtensionPlugin>

#include <cstdio>

// The QML module is linked statically, so its plugin has to be imported by name for the engine to
// find its types.
Q_IMPORT_QML_PLUGIN(VexTalkPlugin)

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VexTalk"));
    QApplication::setApplicationVersion(QStringLiteral(VEXTALK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.morlenco.vextalk"));
    const QString filter = qEnvironmentVariable("VEXTALK_LOG", QStringLiteral("info"));
    // An unusable filter is reported on stderr directly, since logging is what failed to be
    // configured.
    if (!Logger::configure(filter))
        std::fprintf(stderr, "VEXTALK_LOG=%s is not a log filter; using \"info\"\n", filter.toUtf8().constData());
    Logger::installQtMessageRouting();

    // Comes before the settings store and the delegate, so a second start ends without creating
    // either. The instance is declared ahead of the delegate and therefore outlives it.
    SingleInstance instance(SingleInstance::defaultSocketPath());
    if (instance.handOverToRunningInstance())
        return 0;
    (void)DefaultsStore::shared();
    followThemeInWidgets();

    AppDelegate delegate(AppDelegate::Options{});
    // Connected before the event loop starts, so another start during the launch is answered once
    // the loop runs.
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate, &AppDelegate::showChat);
    delegate.applicationDidFinishLaunching();
    app.exec();
    return 0;
}
