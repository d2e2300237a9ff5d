// The colour scheme the views draw in. Qt 6.4 has no colour-scheme API, so the scheme
// follows the palette's window lightness, unless VEXTALK_THEME is "light" or "dark".
// QML singleton `ThemeSettings`; `Theme.qml` reads it.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

class ThemeSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY darkChanged)
public:
    static ThemeSettings &shared();
    static ThemeSettings *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] bool isDark() const { return m_dark; }
    void setDark(bool dark);

signals:
    void darkChanged();

private:
    ThemeSettings();
    bool m_dark = false;
};
