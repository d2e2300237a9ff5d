/*
 * Closes a descriptor at most once and writes buffers in full.
 */
#include "Platform/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

bool FileDescriptor::close()
{
    // Cleared before closing, so a repeated call or the destructor finds -1 and succeeds without
    // closing again.
    const int fd = std::exchange(m_fd, -1);
    return fd < 0 || ::close(fd) == 0;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte write sets no errno itself.
            if (n == 0)
                errno = EIO;
            return false;
        }
        written += n;
    }
    return true;
}
