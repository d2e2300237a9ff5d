#include "Platform/HotKeyBackend.h"

#include "Platform/X11HotKeyBackend.h"

#include <QGuiApplication>

std::unique_ptr<HotKeyBackend> makeHotKeyBackend()
{
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (wayland)
        return std::make_unique<UnavailableHotKeyBackend>(QStringLiteral("Global shortcuts are not available on Wayland"));
    if (QGuiApplication::platformName() == u"xcb") {
        if (std::unique_ptr<HotKeyBackend> x11 = X11HotKeyBackend::open())
            return x11;
    }
    return std::make_unique<UnavailableHotKeyBackend>(QStringLiteral("Global shortcuts need an X11 session"));
}
