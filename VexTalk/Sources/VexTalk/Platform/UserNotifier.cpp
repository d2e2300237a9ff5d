/*
 * Sends each notification as one asynchronous D-Bus call, so the caller does not wait for the
 * service's answer. A missing bus is noticed at once and ends the delivery; a failed call is
 * noticed later, when its reply reaches a watcher. Both log the summary but not the body.
 */
#include "Platform/UserNotifier.h"

#include "Platform/Logger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const Logger &userNotifierLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.UserNotifier"));
    return instance;
}

} // namespace

FreedesktopNotifier &FreedesktopNotifier::shared()
{
    static FreedesktopNotifier instance;
    return instance;
}

void FreedesktopNotifier::deliver(const QString &summary, const QString &body, NotificationSound sound)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        userNotifierLogger().warning(QStringLiteral("Cannot show the notification \"%1\": there is no D-Bus session bus").arg(summary));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    QVariantMap hints;
    if (sound == NotificationSound::None)
        hints.insert(QStringLiteral("suppress-sound"), true);
    // Notify takes its arguments by position and D-Bus type, hence the explicit uint and int: 0
    // replaces no earlier notification, the empty string names no icon, -1 leaves the timeout to
    // the service.
    call << QStringLiteral("VexTalk") << uint(0) << QString() << summary << body << QStringList() << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [summary](QDBusPendingCallWatcher *done) {
        if (done->isError())
            userNotifierLogger().warning(QStringLiteral("Cannot show the notification \"%1\": %2").arg(summary, done->error().message()));
        // The watcher has no parent and frees itself here, deferred because it is still emitting
        // its signal.
        done->deleteLater();
    });
}
