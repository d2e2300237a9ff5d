/*
 * Answers desktop notification calls on a separate session-bus connection and keeps the
 * application name, summary, body and hints of each for the test to inspect.
 */
#include "fakes/FakeNotificationService.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

} // namespace

FakeNotificationService::FakeNotificationService()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")))
{
    m_registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                        QDBusConnection::ExportScriptableSlots)
                   && m_bus.registerService(kService);
}

FakeNotificationService::~FakeNotificationService()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
}

uint FakeNotificationService::Notify(const QString &app, uint, const QString &, const QString &summary,
                                     const QString &body, const QStringList &, const QVariantMap &hints, int)
{
    received.append({app, summary, body, hints});
    // The id is the list's new length: 1 for the first call, 2 for the second. A replacement also
    // gets a fresh id, since the replaced id is ignored.
    return uint(received.size());
}
