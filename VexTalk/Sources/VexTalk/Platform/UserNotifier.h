// User notifications (the desktop's notification bubbles). `FreedesktopNotifier` sends them
// to the org.freedesktop.Notifications service of the session bus as app "VexTalk"; without
// that service it logs one warning per call and returns. Notifying never fails the caller.
//
//   notifier.notify(u"Export Error"_s, message, NotificationSound::None);
#pragma once

#include <QString>

enum class NotificationSound {
    Default,  // the notification service's own choice
    None,     // silent: the "suppress-sound" hint
};

class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    // `summary` is the bold first line, `body` the text under it.
    void notify(const QString &summary, const QString &body, NotificationSound sound = NotificationSound::Default)
    {
        deliver(summary, body, sound);
    }

private:
    virtual void deliver(const QString &summary, const QString &body, NotificationSound sound) = 0;
};

class FreedesktopNotifier final : public UserNotifier {
public:
    static FreedesktopNotifier &shared();

private:
    void deliver(const QString &summary, const QString &body, NotificationSound sound) override;
};
