// org.freedesktop.Notifications on the test session bus, recording every Notify call. It
// serves on a connection of its own, so that calls from the code under test reach it while
// the test waits on the event loop. Registered for its lifetime.
//
//   FakeNotificationService service;
//   ASSERT_TRUE(service.isRegistered());
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QVariantMap>

struct ReceivedNotification {
    QString app;
    QString summary;
    QString body;
    QVariantMap hints;
};

class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    FakeNotificationService();
    ~FakeNotificationService() override;

    [[nodiscard]] bool isRegistered() const { return m_registered; }
    QList<ReceivedNotification> received;

public slots:
    Q_SCRIPTABLE uint Notify(const QString &app, uint replacesId, const QString &icon, const QString &summary,
                             const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};
