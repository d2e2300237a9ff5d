// The app's formatters for QML: byte counts (and whatever else a view shows in the formats
// of Utilities/Formatters.h), and the line spacing of a text edit's document. QML singleton
// `Formatting`.
//
//   Label { text: Formatting.byteCount(file.size) }   // "2.3 KB"
//   TextEdit { onTextChanged: Formatting.spaceLines(textDocument, 4) }
#pragma once

#include <QObject>
#include <QQuickTextDocument>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

class Formatting : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static Formatting &shared();
    static Formatting *create(QQmlEngine *, QJSEngine *);

    // formatByteCount's text: "0 bytes", "1 KB", "1.5 MB".
    Q_INVOKABLE QString byteCount(qint64 bytes) const;
    // `spacing` pixels between the lines of every paragraph of `document` (TextEdit has no
    // line height of its own); again after every change of the text, which resets it.
    Q_INVOKABLE void spaceLines(QQuickTextDocument *document, qreal spacing) const;

private:
    Formatting() = default;
};
