// The widgets' colours (menu bar, menus, the About and settings windows) in the theme's light
// or dark scheme, so that they match the Qt Quick views drawn with `Theme`; the previews draw
// their views over its window colour.
//
//   followThemeInWidgets();   // once, after the QApplication exists
#pragma once

#include <QPalette>

// The palette of the scheme: the theme's window, control and text colours and its accent.
[[nodiscard]] QPalette widgetPalette(bool dark);
// Sets the application palette from ThemeSettings now and on every change of its scheme.
void followThemeInWidgets();
