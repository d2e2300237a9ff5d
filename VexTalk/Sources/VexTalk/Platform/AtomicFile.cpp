/*
 * Replaces whole files in two ways: through a temporary file, fsync and rename done by hand, and
 * through QSaveFile for paths the user picked. Both leave the target alone until the new content
 * is complete, and both report a failure as text.
 */
#include "Platform/AtomicFile.h"

#include "Platform/FileDescriptor.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // Beside the target, because rename() cannot cross file systems; mkstemp() replaces the six X
    // in place.
    QByteArray temporary = target + ".tmp-XXXXXX";
    auto fail = [&](const QString &step) {
        *error = QStringLiteral("%1 %2: %3").arg(step, path, systemReason());
        return false;
    };

    FileDescriptor file(::mkstemp(temporary.data()));
    if (file.get() < 0)
        return fail(QStringLiteral("cannot create a temporary file beside"));
    auto removeTemporary = [&] {
        // unlink() may change errno, from which fail() takes the reason afterwards.
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
    };
    if (!writeAll(file.get(), bytes)) {
        removeTemporary();
        return fail(QStringLiteral("cannot write"));
    }
    // Synced before the rename, or a crash could leave the target's name on incomplete data.
    if (::fsync(file.get()) != 0 || !file.close()) {
        removeTemporary();
        return fail(QStringLiteral("cannot sync"));
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        removeTemporary();
        return fail(QStringLiteral("cannot replace"));
    }
    // Makes the rename itself durable. The new content is already in place, so a failure here is
    // not reported.
    FileDescriptor directory(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
    return true;
}

bool writeChosenFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    // The target changes only in commit(), which a short write never reaches.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
}
