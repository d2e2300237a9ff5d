// A UserNotifier that keeps every notification instead of showing it.
#pragma once

#include "Platform/UserNotifier.h"

#include <QList>

struct RecordedNotification {
    QString summary;
    QString body;
    NotificationSound sound;
};

class RecordingNotifier final : public UserNotifier {
public:
    QList<RecordedNotification> sent;

private:
    void deliver(const QString &summary, const QString &body, NotificationSound sound) override
    {
        sent.append({summary, body, sound});
    }
};
