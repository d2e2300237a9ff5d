// The app's formatters for QML: byte counts (and whatever else a view shows in the formats
// of Utilities/Formatters.h). QML singleton `Formatting`.
//
//   Label { text: Formatting.byteCount(file.size) }   // "2.3 KB"
#pragma once

#include <QObject>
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

private:
    Formatting() = default;
};
