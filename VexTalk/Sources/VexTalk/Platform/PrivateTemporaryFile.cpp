/*
 * Writes bytes to a uniquely named file and ties that file's life to one object: whichever object
 * holds the non-empty path unlinks it, and a move hands that duty on.
 */
#include "Platform/PrivateTemporaryFile.h"

#include "Platform/FileDescriptor.h"
#include "Platform/Paths.h"
#include "Utilities/Identifiers.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::optional<PrivateTemporaryFile> PrivateTemporaryFile::create(const QString &prefix, const QString &suffix,
                                                                 const QByteArray &bytes, QString *error)
{
    const QString path = Paths::privateTemporaryFolder() + u'/' + prefix + newUUID() + suffix;
    const QByteArray name = QFile::encodeName(path);
    auto fail = [&](const QString &step) {
        *error = QStringLiteral("%1 %2: %3").arg(step, path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    };
    FileDescriptor file(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isValid())
        return fail(QStringLiteral("cannot create"));
    // Takes ownership only after the exclusive open succeeded, so a file that already had this
    // name is never unlinked.
    PrivateTemporaryFile created(path);  // removes the file again on the failures below
    if (!writeAll(file.get(), bytes))
        return fail(QStringLiteral("cannot write"));
    // Some file systems report a failed write only at close, so success is claimed after it.
    if (!file.close())
        return fail(QStringLiteral("cannot close"));
    return created;
}

// Matches the files of live objects too, so call it before creating any with the same prefix and
// suffix.
void PrivateTemporaryFile::removeLeftovers(const QString &prefix, const QString &suffix)
{
    QDir folder(Paths::privateTemporaryFolder());
    const QStringList names = folder.entryList({prefix + u'*' + suffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        folder.remove(name);
}

PrivateTemporaryFile::PrivateTemporaryFile(PrivateTemporaryFile &&other) noexcept : m_path(std::exchange(other.m_path, {})) {}

PrivateTemporaryFile &PrivateTemporaryFile::operator=(PrivateTemporaryFile &&other) noexcept
{
    // Without this check a self-move would delete the file it is meant to keep.
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

PrivateTemporaryFile::~PrivateTemporaryFile()
{
    remove();
}

void PrivateTemporaryFile::remove()
{
    if (m_path.isEmpty())
        return;
    // Cleanup may run while a caller still has to read errno, so the unlink must not change it.
    const int saved = errno;
    ::unlink(QFile::encodeName(m_path).constData());  // a failure leaves nothing to do
    errno = saved;
    m_path.clear();
}
