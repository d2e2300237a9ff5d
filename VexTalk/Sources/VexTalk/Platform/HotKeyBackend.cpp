/*
 * Chooses the hot key backend from the session's environment and Qt's platform name.
 */
#include "Platform/HotKeyBackend.h"

#include "Platform/X11HotKeyBackend.h"

#include <QGuiApplication>

std::unique_ptr<HotKeyBackend> makeHotKeyBackend()
{
    // Checked before the platform name, because Qt may also run on xcb through XWayland inside a
    // Wayland session.
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (wayland)
        return std::make_unique<UnavailableHotKeyBackend>(QStringLiteral("Global shortcuts are not available on Wayland"));
    if (QGuiApplication::platformName() == u"xcb")
        return std::make_unique<X11HotKeyBackend>();
    return std::make_unique<UnavailableHotKeyBackend>(QStringLiteral("Global shortcuts need an X11 session"));
}
