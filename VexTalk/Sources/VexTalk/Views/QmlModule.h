// The QML module "VexTalk" lives in the resources under ":/qt/qml"; Qt 6.4 engines do not
// look there by themselves.
#pragma once

#include <QQmlEngine>

inline void addVexTalkImportPath(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}
