/*
 * Lets a second start reach the first through a local socket: handOverToRunningInstance either
 * connects and reports true, or takes over the socket and listens.
 */
#include "Application/SingleInstance.h"

#include "Platform/Logger.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), m_socketPath(std::move(socketPath))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        // The connection itself is the request; the text sent with it is not read. One signal may
        // stand for several waiting connections, hence the loop.
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            emit activationRequested();
        }
    });
}

QString SingleInstance::defaultSocketPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath(QStringLiteral("vextalk.socket"));
}

bool SingleInstance::handOverToRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (socket.waitForConnected(1000)) {
        socket.write("show\n");
        socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
        return true;
    }
    // A leftover socket file would make listen() fail. If listening fails anyway, the program
    // still starts, only without answering later starts.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server.listen(m_socketPath))
        Logger(QStringLiteral("com.morlenco.vextalk")).warning(QStringLiteral("Cannot listen on ") + m_socketPath + QStringLiteral(": ") + m_server.errorString());
    return false;
}
