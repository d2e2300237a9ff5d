/*
 * Finds the resource folder and turns a resource's name and type into a file path, such as
 * menubar-icon.png inside the bundle.
 */
#include "Application/ResourceBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

std::optional<QString> findBundle()
{
    const QString executableFolder = QCoreApplication::applicationDirPath();
    const QString candidates[] = {executableFolder + QStringLiteral("/../share/vextalk"),
                                  executableFolder + QStringLiteral("/resources"), executableFolder};
    for (const QString &candidate : candidates) {
        const QString bundle = QDir(candidate).filePath(QStringLiteral("VexTalk_VexTalk.bundle"));
        if (QFileInfo(bundle).isDir())
            return QDir::cleanPath(bundle);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> bundleResourcePath(const QString &name, const QString &type)
{
    // The first call needs the application object to exist, for the executable's folder. A failed
    // search is remembered too, so a bundle added later is not seen until the next start.
    static const std::optional<QString> bundle = findBundle();
    if (!bundle)
        return std::nullopt;
    const QString path = QDir(*bundle).filePath(name + u'.' + type);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}
