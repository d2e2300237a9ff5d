// The state of a code block's copy button: `copy()` puts `code` on the clipboard as plain
// text and sets `copied`; every copy schedules its own reset 1.5 s later (`resetElapsed`),
// none cancelled by a later copy. QML type `CodeCopyController`; main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class CodeCopyController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    static constexpr int kResetMilliseconds = 1500;

    explicit CodeCopyController(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] QString code() const { return m_code; }
    void setCode(const QString &code);
    [[nodiscard]] bool copied() const { return m_copied; }

    Q_INVOKABLE void copy();

signals:
    void codeChanged();
    void copiedChanged();
    void resetElapsed();

private:
    void setCopied(bool copied);

    QString m_code;
    bool m_copied = false;
};
