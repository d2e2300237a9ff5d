/*
 * Puts the held code on the clipboard and raises a flag that a timer lowers again.
 */
#include "ViewModels/CodeCopyController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

void CodeCopyController::setCode(const QString &code)
{
    if (code == m_code)
        return;
    m_code = code;
    emit codeChanged();
}

void CodeCopyController::copy()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_code);
    setCopied(true);
    // With copies at 0 and 1 s, the first timer clears the flag at 1.5 s; the second, at 2.5 s,
    // changes nothing but still emits `resetElapsed`.
    QTimer::singleShot(kResetMilliseconds, this, [this] {
        setCopied(false);
        emit resetElapsed();
    });
}

void CodeCopyController::setCopied(bool copied)
{
    if (copied == m_copied)
        return;
    m_copied = copied;
    emit copiedChanged();
}
