/*
 * Builds the widgets' palette for one scheme from fixed colours and installs it on the
 * application, at once and again whenever the scheme changes. The scheme itself lives in
 * ThemeSettings; nothing is stored here.
 */
#include "Views/WidgetPalette.h"

#include "Views/ThemeSettings.h"

#include <QApplication>

QPalette widgetPalette(bool dark)
{
    // The colours of Views/Theme.qml, the alpha of its text colours flattened onto the window.
    const QColor window = dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xec, 0xec, 0xec);
    const QColor control = dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xff, 0xff, 0xff);
    const QColor text = dark ? QColor(0xdc, 0xdc, 0xdc) : QColor(0x26, 0x26, 0x26);
    const QColor secondary = dark ? QColor(0x98, 0x98, 0x98) : QColor(0x7a, 0x7a, 0x7a);
    const QColor accent = dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff);

    QPalette palette;
    // Without a colour group, `setColor()` sets the active, inactive and disabled groups alike.
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, control);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::Button, control);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, control);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::Light, dark ? QColor(0x3a, 0x3a, 0x3a) : Qt::white);
    palette.setColor(QPalette::Midlight, dark ? QColor(0x33, 0x33, 0x33) : QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::Mid, dark ? QColor(0x44, 0x44, 0x44) : QColor(0xc8, 0xc8, 0xc8));
    palette.setColor(QPalette::Dark, dark ? QColor(0x12, 0x12, 0x12) : QColor(0xa0, 0xa0, 0xa0));
    palette.setColor(QPalette::Shadow, dark ? QColor(0x00, 0x00, 0x00) : QColor(0x80, 0x80, 0x80));
    // Has to follow the general assignments above, which would otherwise overwrite the disabled
    // colours with the normal text colour.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, secondary);
    return palette;
}

void followThemeInWidgets()
{
    // Fetched before the palette is replaced: the first `shared()` call may read the application
    // palette to choose the scheme, and must find the platform's colours there.
    ThemeSettings &theme = ThemeSettings::shared();
    QApplication::setPalette(widgetPalette(theme.isDark()));
    // The application is the context, so the connection ends with it. The captured reference stays
    // valid because the settings object is never destroyed.
    QObject::connect(&theme, &ThemeSettings::darkChanged, qApp,
                     [&theme] { QApplication::setPalette(widgetPalette(theme.isDark())); });
}
