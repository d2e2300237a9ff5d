// A POSIX file descriptor that closes itself, and writing a whole buffer to one.
#pragma once

#include <QByteArray>

#include <utility>

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool isValid() const { return m_fd >= 0; }
    // Closes now; false (errno set) when closing reported an error.
    bool close();

private:
    int m_fd;
};

// Writes all of `bytes` to `fd`, retrying interrupted and short writes; false with errno set
// on failure.
[[nodiscard]] bool writeAll(int fd, const QByteArray &bytes);
