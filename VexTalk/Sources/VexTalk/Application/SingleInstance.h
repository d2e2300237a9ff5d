// One running program per user: the first start listens on a local socket in
// $XDG_RUNTIME_DIR (reachable by the user only); a later start tells it to show its window
// and ends. A socket left by a crashed program is removed.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    // "$XDG_RUNTIME_DIR/vextalk.socket".
    [[nodiscard]] static QString defaultSocketPath();
    // True when another program answered (and was asked to show itself); otherwise this one
    // becomes the first and listens.
    bool handOverToRunningInstance();

signals:
    void activationRequested();

private:
    QString m_socketPath;
    QLocalServer m_server;
};
