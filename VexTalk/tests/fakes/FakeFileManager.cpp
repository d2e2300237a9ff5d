/*
 * Claims the file manager's bus name on a named connection of its own, then stores the URIs of
 * each ShowItems call and announces them with a signal.
 */
#include "fakes/FakeFileManager.h"

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kFileManagerConnection = QStringLiteral("fake-file-manager");

} // namespace

FakeFileManager::FakeFileManager()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kFileManagerConnection))
{
    // The object is exported before the name is claimed, so whoever finds the name finds the
    // object too.
    m_registered = m_bus.registerObject(kFileManagerPath, this, QDBusConnection::ExportScriptableSlots)
                   && m_bus.registerService(kFileManagerService);
}

FakeFileManager::~FakeFileManager()
{
    m_bus.unregisterService(kFileManagerService);
    m_bus.unregisterObject(kFileManagerPath);
    QDBusConnection::disconnectFromBus(kFileManagerConnection);
}

void FakeFileManager::ShowItems(const QStringList &uris, const QString &)
{
    shown += uris;
    emit itemsShown(uris);
}
