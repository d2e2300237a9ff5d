// The entry point of every VexTalk test binary: a headless, pinned environment and a
// QApplication on the main thread.
#include "Platform/Logger.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // Fresh folders so that no test reads or writes the user's files.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vextalk-test-XXXXXX"));
    if (!home.isValid())
        return 3;
    const QByteArray root = QFile::encodeName(home.path());
    for (const char *sub : {"config", "data", "cache", "runtime"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv("HOME", root.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    // Tests that put windows on the throw-away desktop ask for its display.
    const QByteArray platform = qgetenv("VEXTALK_TEST_PLATFORM");
    ::setenv("QT_QPA_PLATFORM", platform.isEmpty() ? "offscreen" : platform.constData(), 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    ::setenv("TZ", "UTC", 1);
    ::unsetenv("VEXTALK_THEME");
    ::unsetenv("VEXTALK_LOG");

    QApplication app(argc, argv);
    Logger::configure(QStringLiteral("info"));
    Logger::installQtMessageRouting();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
