// The QML module "VexTalk" lives in the resources under ":/qt/qml"; Qt 6.4 engines do not
// look there by themselves. Every engine that loads the module calls this, which also installs
// the image providers its views use.
#pragma once

#include "Views/ThumbnailImageProvider.h"

#include <QFile>
#include <QQmlEngine>
#include <QUrl>

inline void addVexTalkImportPath(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!engine.imageProvider(QLatin1String(ThumbnailImageProvider::kName)))
        engine.addImageProvider(QLatin1String(ThumbnailImageProvider::kName), new ThumbnailImageProvider);
}

// The module's view `Views/<name>.qml`, or an empty URL while that view does not exist.
inline QUrl moduleViewUrl(const QString &name)
{
    const QString path = QStringLiteral(":/qt/qml/VexTalk/Views/%1.qml").arg(name);
    return QFile::exists(path) ? QUrl(QStringLiteral("qrc") + path) : QUrl();
}
