#include "Models/SearchHistoryEntry.h"

QString SearchHistoryEntry::displayText() const
{
    QString text = query;
    if (fileTypeFilter)
        text += QStringLiteral(" (.") + *fileTypeFilter + u')';
    if (pathFilter)
        text += QStringLiteral(" in ") + *pathFilter;
    return text;
}
