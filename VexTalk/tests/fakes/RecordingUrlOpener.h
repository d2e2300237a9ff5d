// A UrlOpener that only records the links it is asked to open.
#pragma once

#include "Platform/DesktopServices.h"

#include <QList>
#include <QUrl>

class RecordingUrlOpener final : public UrlOpener {
public:
    QList<QUrl> opened;
    void openUrl(const QUrl &url) override { opened.append(url); }
};
