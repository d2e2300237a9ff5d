// The QML module "VexTalk" lives in the resources under ":/qt/qml"; Qt 6.4 engines do not
// look there by themselves.
#pragma once

#include <QFile>
#include <QQmlEngine>
#include <QUrl>

inline void addVexTalkImportPath(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

// The module's view `Views/<name>.qml`, or an empty URL while that view does not exist.
inline QUrl moduleViewUrl(const QString &name)
{
    const QString path = QStringLiteral(":/qt/qml/VexTalk/Views/%1.qml").arg(name);
    return QFile::exists(path) ? QUrl(QStringLiteral("qrc") + path) : QUrl();
}
