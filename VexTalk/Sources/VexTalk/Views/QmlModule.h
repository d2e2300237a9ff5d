// The QML module "VexTalk" lives in the resources under ":/qt/qml"; Qt 6.4 engines do not
// look there by themselves. Every engine that loads the module calls this, which also installs
// the image providers its views use.
#pragma once

#include "Views/ThumbnailImageProvider.h"

#include <QQmlEngine>

inline void addVexTalkImportPath(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!engine.imageProvider(QLatin1String(ThumbnailImageProvider::kName)))
        engine.addImageProvider(QLatin1String(ThumbnailImageProvider::kName), new ThumbnailImageProvider);
}
