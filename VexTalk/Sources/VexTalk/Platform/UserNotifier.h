// User notifications (the desktop's notification bubbles). `FreedesktopNotifier` sends them
// to the org.freedesktop.Notifications service of the session bus as app "VexTalk"; without
// that service it logs one warning per call and returns. Notifying never fails the caller.
#pragma once

#include <QString>

class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    virtual void notify(const QString &summary, const QString &body) = 0;
};

class FreedesktopNotifier final : public UserNotifier {
public:
    static FreedesktopNotifier &shared();
    void notify(const QString &summary, const QString &body) override;
};
