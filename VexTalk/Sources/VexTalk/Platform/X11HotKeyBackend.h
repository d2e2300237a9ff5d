// The global activation key on X11, over a connection of its own whose events are read on the
// main thread (a socket notifier on its descriptor), open only while a key is grabbed or watched.
//
// A combination is grabbed on the root window with XGrabKey in four variants (with and without
// Caps Lock and Num Lock); Alt, Super and Num Lock are the X modifiers the modifier map gives
// them. Key repeats are detectable, so a held key reports one press. Modifier keys are watched
// through XInput 2 raw key events on the root window, which take nothing from other clients.
#pragma once

#include "Platform/HotKeyBackend.h"

#include <QSocketNotifier>

#include <memory>
#include <set>

class X11HotKeyBackend : public HotKeyBackend {
    Q_OBJECT
public:
    X11HotKeyBackend();
    ~X11HotKeyBackend() override;

    [[nodiscard]] QString unavailableReason() const override { return {}; }
    GrabResult grabKey(int evdevKeyCode, std::uint64_t modifiers) override;
    void releaseKey() override;
    bool watchModifierKeys() override;
    void stopWatchingModifierKeys() override;

private:
    struct Connection;
    // Connects to the display of $DISPLAY; nothing when that fails.
    [[nodiscard]] static std::unique_ptr<Connection> connectToDisplay();
    bool ensureConnection();
    void closeWhenIdle();

    // Handles every event the connection holds, read or still queued.
    void readEvents();
    void scheduleRead();
    void handleRawKey(int xKeyCode, bool pressed);

    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_grabbedKeyCode = 0;  // X keycode; 0 while nothing is grabbed
    unsigned m_grabbedModifiers = 0;
    bool m_grabbedKeyDown = false;
    bool m_watching = false;
    std::set<int> m_heldModifierKeys;  // evdev codes
};
