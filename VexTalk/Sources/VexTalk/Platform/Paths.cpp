/*
 * Builds each folder path from the environment on every call and creates the folder before
 * returning it. Nothing is cached, and a failed creation is logged while the path is still
 * returned, so callers meet the failure when they use it.
 */
#include "Platform/Paths.h"

#include "Platform/Logger.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

const Logger &pathsLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.Paths"));
    return instance;
}

QString xdgBase(const char *variable, const char *fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    // Reached when the variable is unset, empty or relative: XDG_CACHE_HOME=cache gives ~/.cache.
    return QDir::homePath() + u'/' + QLatin1String(fallbackBelowHome);
}

// Creates `folder` (parents with default modes, the folder itself 0700) and returns it.
QString ensurePrivateFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir()) {
        // absolutePath is the parent of the folder, so mkpath leaves the last level to mkdir,
        // which sets the mode at creation.
        QDir().mkpath(info.absolutePath());
        // EEXIST is no error, since another process may have created the folder after the isDir
        // check.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            pathsLogger().error(QStringLiteral("Failed to create %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return folder;
}

} // namespace

namespace Paths {

QString configFolder()
{
    return ensurePrivateFolder(xdgBase("XDG_CONFIG_HOME", ".config") + u'/' + QLatin1String(kAppId));
}

QString dataFolder()
{
    return ensurePrivateFolder(xdgBase("XDG_DATA_HOME", ".local/share") + u'/' + QLatin1String(kAppId));
}

QString cacheFolder()
{
    return ensurePrivateFolder(xdgBase("XDG_CACHE_HOME", ".cache") + u'/' + QLatin1String(kAppId));
}

QString privateTemporaryFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder must already exist, as it is not created here. Otherwise cacheFolder
    // creates the parent and "/tmp" goes below it.
    const QString folder = !runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()
                               ? runtime + u'/' + QLatin1String(kAppId)
                               : cacheFolder() + QStringLiteral("/tmp");
    ensurePrivateFolder(folder);
    // An existing folder is only used when it is ours and private.
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

QString capturesFolder()
{
    // With the fallback this becomes the cache folder + "/tmp/captures".
    return ensurePrivateFolder(privateTemporaryFolder() + QStringLiteral("/captures"));
}

QString updatesFolder()
{
    const QString folder = ensurePrivateFolder(cacheFolder() + QStringLiteral("/updates"));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

} // namespace Paths
