// Standard output sent to a file while the object lives, so a test can read the lines the
// code under test prints.
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class StandardOutputFile {
public:
    StandardOutputFile()
    {
        std::fflush(stdout);
        m_file.open();
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StandardOutputFile()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    StandardOutputFile(const StandardOutputFile &) = delete;
    StandardOutputFile &operator=(const StandardOutputFile &) = delete;

    [[nodiscard]] QString text() const
    {
        QFile written(m_file.fileName());
        return written.open(QIODevice::ReadOnly) ? QString::fromUtf8(written.readAll()) : QString();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
