/*
 * Picks the starting scheme once, from the environment or else the palette, and keeps it in one
 * process-wide object; after that `setDark()` changes it and signals real changes only.
 */
#include "Views/ThemeSettings.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>

ThemeSettings::ThemeSettings()
{
    // Lower-casing lets "Dark" count too; an unset or different value leaves the choice to the
    // palette.
    const QString chosen = qEnvironmentVariable("VEXTALK_THEME").toLower();
    if (chosen == u"dark" || chosen == u"light")
        m_dark = chosen == u"dark";
    else
        m_dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

ThemeSettings &ThemeSettings::shared()
{
    static ThemeSettings *instance = new ThemeSettings;  // lives as long as the process
    return *instance;
}

ThemeSettings *ThemeSettings::create(QQmlEngine *, QJSEngine *)
{
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

void ThemeSettings::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
}
