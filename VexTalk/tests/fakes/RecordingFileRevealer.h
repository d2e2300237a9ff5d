// A FileRevealer that only records the paths it is asked to show.
#pragma once

#include "Platform/DesktopServices.h"

#include <QString>
#include <QStringList>

class RecordingFileRevealer final : public FileRevealer {
public:
    QStringList revealed;
    void reveal(const QString &path) override { revealed.append(path); }
};
