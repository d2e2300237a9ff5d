// The stand-in file manager (fakes/FakeFileManager.cpp) for one test: started on the session
// bus, serving once constructed, the URIs it was asked to show read back, stopped at the end.
//
//   FakeFileManagerProcess manager;
//   ASSERT_TRUE(manager.isServing());
//   EXPECT_TRUE(QTest::qWaitFor([&] { return manager.shown() == QStringList{uri}; }, 30000));
#pragma once

#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class FakeFileManagerProcess {
public:
    FakeFileManagerProcess()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QString::fromUtf8(VEXTALK_FAKE_FILE_MANAGER), {record()});
        m_serving = m_process.waitForStarted(30000) && waitForReady();
    }
    ~FakeFileManagerProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    FakeFileManagerProcess(const FakeFileManagerProcess &) = delete;
    FakeFileManagerProcess &operator=(const FakeFileManagerProcess &) = delete;

    [[nodiscard]] bool isServing() const { return m_serving; }
    // The URIs of every ShowItems call so far, in their order.
    [[nodiscard]] QStringList shown() const
    {
        QFile file(record());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    [[nodiscard]] QString record() const { return QDir(m_dir.path()).filePath(QStringLiteral("shown.txt")); }
    bool waitForReady()
    {
        QByteArray output;
        while (!output.contains("ready\n")) {
            if (!m_process.waitForReadyRead(30000))
                return false;
            output += m_process.readAllStandardOutput();
        }
        return true;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_serving = false;
};
