// Looking at child processes through /proc, for tests that check that nothing is left behind.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <optional>

#include <sys/types.h>
#include <unistd.h>

namespace ProcessGroupsInternal {

struct ProcessStat {
    pid_t pid = 0;
    QByteArray name;
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
};

template<typename Visit>
void forEachProcess(Visit visit)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!entry.toInt() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 3)
            continue;
        visit(ProcessStat{pid_t(entry.toInt()), text.mid(open + 1, close - open - 1), fields[0].at(0),
                          pid_t(fields[1].toInt()), pid_t(fields[2].toInt())});
    }
}

} // namespace ProcessGroupsInternal

// Live (not zombie) members of process group `group`, and zombies whose parent is us.
inline QStringList leftovers(pid_t group)
{
    QStringList found;
    ProcessGroupsInternal::forEachProcess([&](const ProcessGroupsInternal::ProcessStat &p) {
        if ((p.group == group && p.state != 'Z') || (p.state == 'Z' && p.parent == ::getpid()))
            found.append(QString::number(p.pid) + u' ' + QLatin1Char(p.state));
    });
    return found;
}

// Waits (bounded, generously for a loaded machine) until the group has no live member left.
inline QStringList leftoversAfterSettling(pid_t group)
{
    QDeadlineTimer deadline(30000);
    QStringList left = leftovers(group);
    while (!left.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        left = leftovers(group);
    }
    return left;
}

// The process group of our live child whose program name is `name`, if there is one.
inline std::optional<pid_t> childGroup(const QByteArray &name)
{
    std::optional<pid_t> found;
    ProcessGroupsInternal::forEachProcess([&](const ProcessGroupsInternal::ProcessStat &p) {
        if (p.parent == ::getpid() && p.name == name && p.state != 'Z')
            found = p.group;
    });
    return found;
}
