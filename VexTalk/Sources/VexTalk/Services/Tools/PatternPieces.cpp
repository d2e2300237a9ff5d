/*
 * Finds the pieces of a pattern by substring search, moving one start position forward through the
 * text so that matches cannot overlap.
 */
#include "Services/Tools/PatternPieces.h"

#include <QStringList>

bool containsPiecesInOrder(const QString &text, const QString &pattern)
{
    qsizetype from = 0;
    for (const QString &piece : pattern.split(QStringLiteral(".*"), Qt::SkipEmptyParts)) {
        const qsizetype found = text.indexOf(piece, from);
        if (found < 0)
            return false;
        from = found + piece.size();
    }
    return true;
}
