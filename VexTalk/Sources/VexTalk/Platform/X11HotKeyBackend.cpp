/*
 * Holds one global key grab and, independently, a watch on the modifier keys, both over one
 * private X connection that opens on first need and closes when neither is left. `grabKey` and
 * `watchModifierKeys` register with the server; `readEvents` later drains the event queue, called
 * by the socket notifier or by a queued call, and turns events into signals. Callers use evdev key
 * codes, which are shifted by a fixed offset to X keycodes and back. The error state in the
 * globals matters only while `grabKey` runs.
 */
#include "Platform/X11HotKeyBackend.h"

#include "Platform/KeyCodes.h"
#include "Platform/Logger.h"

#include <QMetaObject>

#include <algorithm>
#include <array>

// Xlib's macros (None, Bool, KeyPress …) come last, and this file is kept out of unity batches.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace {

const Logger &x11HotKeyLogger()
{
    static const Logger logger(QStringLiteral("com.morlenco.vextalk.HotKeyManager"));
    return logger;
}

// The display whose grab answered BadAccess while `catchGrabErrors` ran.
Display *g_checkedDisplay = nullptr;
// Xlib passes no user data to an error handler, so the result has to travel through globals.
bool g_grabRefused = false;
XErrorHandler g_previousHandler = nullptr;

// Swallows every error on the checked display but records only a refused key grab. Errors of other
// connections in the process go on to the handler that was installed before.
int catchGrabErrors(Display *display, XErrorEvent *error)
{
    if (display == g_checkedDisplay) {
        if (error->error_code == BadAccess && error->request_code == X_GrabKey)
            g_grabRefused = true;
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, error) : 0;
}

// The X modifier bit of the modifier-map row that holds one of `keysyms`; 0 for none.
unsigned modifierMaskOf(Display *display, std::initializer_list<KeySym> keysyms)
{
    XModifierKeymap *map = XGetModifierMapping(display);
    if (!map)
        return 0;
    unsigned mask = 0;
    // The rows stand for Shift, Lock, Control and Mod1 to Mod5, in the order of the modifier bits:
    // a match in row 3 gives 1 << 3 = 8, which is Mod1Mask. The first row with a match wins.
    for (int row = 0; row < 8 && mask == 0; ++row) {
        for (int column = 0; column < map->max_keypermod; ++column) {
            const KeyCode code = map->modifiermap[row * map->max_keypermod + column];
            // Unused places in a row are filled with keycode 0.
            if (code == 0)
                continue;
            for (const KeySym keysym : keysyms) {
                if (XkbKeycodeToKeysym(display, code, 0, 0) == keysym)
                    mask = 1u << row;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// A grab holds whatever the state of Caps Lock and Num Lock: one grab per combination.
std::array<unsigned, 4> lockVariants(unsigned numLockMask)
{
    // With Num Lock on Mod2 the variants are 0, 2, 16 and 18. Without a Num Lock modifier its mask
    // is 0 and the last two merely repeat the first two.
    return {0u, unsigned(LockMask), numLockMask, numLockMask | LockMask};
}

// The modifier keys the raw events report, by evdev code, with the pair bit each one sets.
struct ModifierKey {
    int evdev;
    std::uint64_t flag;
};
constexpr std::array<ModifierKey, 8> kModifierKeys{{
    {42, kShiftFlag}, {54, kShiftFlag}, {29, kControlFlag}, {97, kControlFlag},
    {56, kOptionFlag}, {100, kOptionFlag}, {125, kCommandFlag}, {126, kCommandFlag},
}};

} // namespace

struct X11HotKeyBackend::Connection {
    Display *display = nullptr;
    Window root = 0;
    int inputOpcode = -1;  // XInput 2's major opcode; -1 without it
    unsigned altMask = 0;
    unsigned superMask = 0;
    unsigned numLockMask = 0;

    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }
};

std::unique_ptr<X11HotKeyBackend::Connection> X11HotKeyBackend::connectToDisplay()
{
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(nullptr);
    if (!connection->display) {
        x11HotKeyLogger().warning(QStringLiteral("Could not connect to the X display for the global shortcut"));
        return nullptr;
    }
    Display *display = connection->display;
    connection->root = DefaultRootWindow(display);
    Bool detectable = False;
    // Asks the server to report a held key as repeated presses with no releases between them;
    // `readEvents` relies on this to tell repeats from new presses.
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    connection->altMask = modifierMaskOf(display, {XK_Alt_L, XK_Alt_R, XK_Meta_L});
    connection->superMask = modifierMaskOf(display, {XK_Super_L, XK_Super_R});
    connection->numLockMask = modifierMaskOf(display, {XK_Num_Lock});
    int opcode = -1;
    int event = 0;
    int error = 0;
    // The version this client announces; the server's answer overwrites it. Before version 2.1,
    // raw events did not reach a client while another one held a grab.
    int major = 2;
    int minor = 2;
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error) && XIQueryVersion(display, &major, &minor) == Success)
        connection->inputOpcode = opcode;
    return connection;
}

bool X11HotKeyBackend::ensureConnection()
{
    if (m_connection)
        return true;
    m_connection = connectToDisplay();
    if (!m_connection)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_connection->display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11HotKeyBackend::readEvents);
    return true;
}

// Called after each release and each failed attempt, since `ensureConnection` may have opened the
// connection just for that attempt. It does nothing while the other use goes on.
void X11HotKeyBackend::closeWhenIdle()
{
    if (!m_connection || m_grabbedKeyCode != 0 || m_watching)
        return;
    // The notifier goes first because it watches the socket that closing the display closes.
    m_notifier.reset();
    m_connection.reset();
}

X11HotKeyBackend::X11HotKeyBackend() = default;

X11HotKeyBackend::~X11HotKeyBackend()
{
    releaseKey();
    stopWatchingModifierKeys();
}

HotKeyBackend::GrabResult X11HotKeyBackend::grabKey(int evdevKeyCode, std::uint64_t modifiers)
{
    // There is at most one grab: the old one is given up first, even if the new one then fails.
    releaseKey();
    if (!ensureConnection())
        return GrabResult::keyNotSupported;
    Display *display = m_connection->display;
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    const int keyCode = evdevKeyCode + kXKeyCodeOffset;
    if (keyCode < minimum || keyCode > maximum) {
        closeWhenIdle();
        return GrabResult::keyNotSupported;
    }
    unsigned mask = 0;
    mask |= (modifiers & kShiftFlag) ? ShiftMask : 0;
    mask |= (modifiers & kControlFlag) ? ControlMask : 0;
    mask |= (modifiers & kOptionFlag) ? m_connection->altMask : 0;
    mask |= (modifiers & kCommandFlag) ? m_connection->superMask : 0;
    // A missing Alt or Super modifier adds no bit to the mask, so going on would grab the key with
    // fewer modifiers than asked for, in the worst case the bare key.
    if (((modifiers & kOptionFlag) && !m_connection->altMask) || ((modifiers & kCommandFlag) && !m_connection->superMask)) {
        closeWhenIdle();
        return GrabResult::keyNotSupported;
    }

    g_checkedDisplay = display;
    g_grabRefused = false;
    // Lets errors of earlier requests reach the old handler, so that only those of the grabs below
    // are counted.
    XSync(display, False);
    g_previousHandler = XSetErrorHandler(catchGrabErrors);
    for (const unsigned variant : lockVariants(m_connection->numLockMask))
        XGrabKey(display, keyCode, mask | variant, m_connection->root, False, GrabModeAsync, GrabModeAsync);
    // X errors arrive asynchronously; only after this round trip have all four grabs been answered
    // and is the flag final.
    XSync(display, False);
    XSetErrorHandler(g_previousHandler);
    g_checkedDisplay = nullptr;
    // Recorded before the flag is checked, because some variants may have succeeded and
    // `releaseKey` needs these values to undo them.
    m_grabbedKeyCode = keyCode;
    m_grabbedModifiers = mask;
    scheduleRead();
    if (g_grabRefused) {
        releaseKey();
        return GrabResult::keyInUse;
    }
    return GrabResult::grabbed;
}

// Ungrabs the same four variants that `grabKey` took. The pressed state is cleared without a
// `keyReleased` signal, even if the key is down at this moment.
void X11HotKeyBackend::releaseKey()
{
    if (m_grabbedKeyCode == 0)
        return;
    Display *display = m_connection->display;
    for (const unsigned variant : lockVariants(m_connection->numLockMask))
        XUngrabKey(display, m_grabbedKeyCode, m_grabbedModifiers | variant, m_connection->root);
    XSync(display, False);
    m_grabbedKeyCode = 0;
    m_grabbedModifiers = 0;
    m_grabbedKeyDown = false;
    closeWhenIdle();
}

bool X11HotKeyBackend::watchModifierKeys()
{
    if (!ensureConnection())
        return false;
    if (m_connection->inputOpcode < 0) {
        closeWhenIdle();
        return false;
    }
    Display *display = m_connection->display;
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(bits.size()), bits.data()};
    XISelectEvents(display, m_connection->root, &mask, 1);
    // Keys already held count from the start.
    std::array<char, 32> keys{};
    // Read after the events were selected, so no change falls between the two. A press seen by
    // both is harmless, since the set holds each key once.
    XQueryKeymap(display, keys.data());
    m_heldModifierKeys.clear();
    for (const ModifierKey &key : kModifierKeys) {
        const int code = key.evdev + kXKeyCodeOffset;
        // The key map has one bit per keycode: keycode 50 is bit 2 of byte 6.
        if (keys[code / 8] & (1 << (code % 8)))
            m_heldModifierKeys.insert(key.evdev);
    }
    XSync(display, False);
    m_watching = true;
    scheduleRead();
    return true;
}

void X11HotKeyBackend::stopWatchingModifierKeys()
{
    if (!m_watching)
        return;
    // Selecting with an empty mask withdraws the earlier selection.
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XIEventMask mask{XIAllMasterDevices, int(bits.size()), bits.data()};
    XISelectEvents(m_connection->display, m_connection->root, &mask, 1);
    XSync(m_connection->display, False);
    m_watching = false;
    m_heldModifierKeys.clear();
    closeWhenIdle();
}

void X11HotKeyBackend::scheduleRead()
{
    // A sync may have queued events that the socket no longer announces.
    QMetaObject::invokeMethod(this, &X11HotKeyBackend::readEvents, Qt::QueuedConnection);
}

void X11HotKeyBackend::readEvents()
{
    // A queued call can arrive after the connection was closed.
    if (!m_connection)
        return;
    Display *display = m_connection->display;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress || event.type == KeyRelease) {
            // Events of an earlier grab may still be queued and are dropped here. The modifier
            // state is not compared, because the modifiers may already be up when the key is
            // released.
            if (m_grabbedKeyCode == 0 || int(event.xkey.keycode) != m_grabbedKeyCode)
                continue;
            const bool down = event.type == KeyPress;
            if (down == m_grabbedKeyDown)
                continue;  // a repeat
            m_grabbedKeyDown = down;
            if (down)
                emit keyPressed();
            else
                emit keyReleased();
            continue;
        }
        XGenericEventCookie *cookie = &event.xcookie;
        // `XGetEventData` comes last because data it has fetched must be freed, and only the path
        // below does that.
        if (event.type != GenericEvent || cookie->extension != m_connection->inputOpcode || !XGetEventData(display, cookie))
            continue;
        if (m_watching && (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease)) {
            const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
            handleRawKey(raw->detail, cookie->evtype == XI_RawKeyPress);
        }
        XFreeEventData(display, cookie);
    }
}

void X11HotKeyBackend::handleRawKey(int xKeyCode, bool pressed)
{
    const int evdev = xKeyCode - kXKeyCodeOffset;
    const auto key = std::find_if(kModifierKeys.begin(), kModifierKeys.end(), [&](const ModifierKey &entry) { return entry.evdev == evdev; });
    if (key == kModifierKeys.end())
        return;
    // Keys are tracked singly because left and right share a flag: with 42 and 54 both held,
    // releasing 42 leaves 54 in the set and the Shift flag on.
    if (pressed)
        m_heldModifierKeys.insert(evdev);
    else
        m_heldModifierKeys.erase(evdev);
    std::uint64_t flags = 0;
    for (const int held : m_heldModifierKeys) {
        for (const ModifierKey &entry : kModifierKeys) {
            if (entry.evdev == held)
                flags |= entry.flag;
        }
    }
    // The flags describe the state after this change. A key without a Mac key code still counts in
    // the set but sends no signal of its own.
    if (const std::optional<std::uint16_t> mac = macKeyCode(evdev))
        emit modifierKeyChanged(*mac, flags);
}
