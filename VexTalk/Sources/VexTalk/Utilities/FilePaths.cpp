/*
 * Cuts names out of path texts by index alone, so no path has to exist.
 */
#include "Utilities/FilePaths.h"

QString lastPathComponent(const QString &path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    if (end == 1 && path.at(0) == u'/')
        return QStringLiteral("/");
    // For "/a/b//" end stops at 4 and slash is 2, which leaves "b".
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QString pathExtension(const QString &path)
{
    const QString name = lastPathComponent(path);
    // A leading dot counts too: ".profile" gives "profile".
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString textAfterLastSlash(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}
