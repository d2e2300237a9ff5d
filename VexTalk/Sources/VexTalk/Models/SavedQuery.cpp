#include "Models/SavedQuery.h"

#include <QStringList>

QString SavedQuery::displayDescription() const
{
    QStringList parts{query};
    if (fileTypeFilter)
        parts.append(QStringLiteral("type: ") + *fileTypeFilter);
    if (pathFilter)
        parts.append(QStringLiteral("path: ") + *pathFilter);
    return parts.join(QStringLiteral(" \u2022 "));
}
