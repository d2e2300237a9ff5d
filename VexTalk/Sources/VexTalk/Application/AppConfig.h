// The application's constants.
#pragma once

#include <QString>

namespace AppConfig {
// The window title, the fallback tray icon's name and the name in the menu titles.
inline const QString appName = QStringLiteral("VexTalk");
} // namespace AppConfig
