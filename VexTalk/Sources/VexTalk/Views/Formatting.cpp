#include "Views/Formatting.h"

#include "Utilities/Formatters.h"

#include <QQmlEngine>

Formatting &Formatting::shared()
{
    static Formatting *instance = new Formatting;  // lives as long as the process
    return *instance;
}

Formatting *Formatting::create(QQmlEngine *, QJSEngine *)
{
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

QString Formatting::byteCount(qint64 bytes) const
{
    return formatByteCount(bytes);
}
