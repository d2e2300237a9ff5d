/*
 * Gives QML one shared object for formatting byte counts and for setting the line distance of a
 * text document.
 */
#include "Views/Formatting.h"

#include "Utilities/Formatters.h"

#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

Formatting &Formatting::shared()
{
    static Formatting *instance = new Formatting;  // lives as long as the process
    return *instance;
}

Formatting *Formatting::create(QQmlEngine *, QJSEngine *)
{
    // The engine would otherwise take ownership of the singleton it gets here and delete the
    // instance that shared() keeps returning.
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

QString Formatting::byteCount(qint64 bytes) const
{
    return formatByteCount(bytes);
}

void Formatting::spaceLines(QQuickTextDocument *document, qreal spacing) const
{
    if (!document)
        return;
    QTextDocument *text = document->textDocument();
    // Already spaced: nothing changes, so the document does not report a change again.
    bool spaced = true;
    // Stops at the first block with another spacing. Without this check, a text-change handler
    // calling this method would trigger itself again through the merge below.
    for (QTextBlock block = text->begin(); spaced && block.isValid(); block = block.next()) {
        const QTextBlockFormat current = block.blockFormat();
        spaced = current.lineHeightType() == QTextBlockFormat::LineDistanceHeight && current.lineHeight() == spacing;
    }
    if (spaced)
        return;
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    // Merging sets only the line height and keeps the other block properties, such as alignment
    // and margins.
    cursor.mergeBlockFormat(format);
}
