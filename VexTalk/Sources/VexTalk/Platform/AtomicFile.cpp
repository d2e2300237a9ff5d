#include "Platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Closes the descriptor when it leaves scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    bool close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    QByteArray temporary = target + ".tmp-XXXXXX";
    auto fail = [&](const QString &step) {
        *error = QStringLiteral("%1 %2: %3").arg(step, path, systemReason());
        return false;
    };

    FileDescriptor file(::mkstemp(temporary.data()));
    if (file.get() < 0)
        return fail(QStringLiteral("cannot create a temporary file beside"));
    auto removeTemporary = [&] {
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
    };
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(file.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            removeTemporary();
            return fail(QStringLiteral("cannot write"));
        }
        written += n;
    }
    if (::fsync(file.get()) != 0 || !file.close()) {
        removeTemporary();
        return fail(QStringLiteral("cannot sync"));
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        removeTemporary();
        return fail(QStringLiteral("cannot replace"));
    }
    FileDescriptor directory(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
    return true;
}
