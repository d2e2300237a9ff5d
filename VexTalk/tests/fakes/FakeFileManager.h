// org.freedesktop.FileManager1 on the test session bus, recording the URIs of every
// ShowItems call. It serves on a connection of its own, so that calls from the code under test
// (or from a program the test started on the same bus) reach it while the test waits on the
// event loop. Registered for its lifetime.
//
//   FakeFileManager manager;
//   ASSERT_TRUE(manager.isRegistered());
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    FakeFileManager();
    ~FakeFileManager() override;

    [[nodiscard]] bool isRegistered() const { return m_registered; }
    QStringList shown;

signals:
    void itemsShown(const QStringList &uris);

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};
