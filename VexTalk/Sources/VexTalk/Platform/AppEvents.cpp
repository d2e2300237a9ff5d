/*
 * Maps event names to the signals of one process-wide object. C++ and QML use the same instance,
 * so a post from either side reaches the observers of both.
 */
#include "Platform/AppEvents.h"

#include "Platform/Logger.h"

#include <QQmlEngine>

AppEvents &AppEvents::shared()
{
    static AppEvents *instance = new AppEvents;  // lives as long as the process
    return *instance;
}

AppEvents *AppEvents::create(QQmlEngine *, QJSEngine *)
{
    // Without this the QML engine could take ownership and delete an object that C++ code still
    // uses.
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

bool AppEvents::post(const QString &name)
{
    if (name == u"focusInputField")
        emit focusInputField();
    else if (name == u"openSettings")
        emit openSettings();
    else if (name == u"shortcutDidChange")
        emit shortcutDidChange();
    else {
        static const Logger logger(QStringLiteral("com.morlenco.vextalk.AppEvents"));
        logger.warning(QStringLiteral("Unknown event posted: %1").arg(name));
        return false;
    }
    return true;
}
