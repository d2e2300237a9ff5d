/*
 * Turns one key press into a stored shortcut. startRecording suspends the hot key's grab and
 * installs the event filter; eventFilter swallows key events and passes fresh presses to record,
 * which ignores, refuses or accepts them. An accepted press runs through setKeyCode, setModifiers,
 * saveShortcut and stopRecording in that order, so the new pair is stored before the grab resumes.
 * m_isRecording pairs each suspendGrab with one resumeGrab, in stopRecording or in the destructor.
 */
#include "ViewModels/ShortcutRecorder.h"

#include "Platform/AppEvents.h"
#include "Platform/DefaultsStore.h"
#include "Platform/KeyCodes.h"
#include "Services/HotKeyManager.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>

namespace {

// Translates Qt's modifiers into the flag bits that are stored: Ctrl+Shift gives kControlFlag |
// kShiftFlag. Others, such as the keypad modifier, are dropped.
std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers)
{
    std::uint64_t flags = 0;
    flags |= modifiers.testFlag(Qt::ShiftModifier) ? kShiftFlag : 0;
    flags |= modifiers.testFlag(Qt::ControlModifier) ? kControlFlag : 0;
    flags |= modifiers.testFlag(Qt::AltModifier) ? kOptionFlag : 0;
    flags |= modifiers.testFlag(Qt::MetaModifier) ? kCommandFlag : 0;
    return flags;
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

} // namespace

ShortcutRecorder::ShortcutRecorder(QObject *parent) : ShortcutRecorder(DefaultsStore::shared(), HotKeyManager::shared(), parent) {}

ShortcutRecorder::ShortcutRecorder(DefaultsStore &defaults, HotKeyManager &hotKeys, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_hotKeys(hotKeys)
{
    connect(&m_hotKeys, &HotKeyManager::activeChanged, this, &ShortcutRecorder::messageChanged);
}

ShortcutRecorder::~ShortcutRecorder()
{
    // Destruction in the middle of a recording must still resume the grab, or the hot key would
    // stay suspended. No signals are sent, unlike in stopRecording.
    if (m_isRecording) {
        qApp->removeEventFilter(this);
        m_hotKeys.resumeGrab();
    }
}

void ShortcutRecorder::setKeyCode(int keyCode)
{
    // Clamped before narrowing: 70000 becomes 65535, where a bare cast would wrap it to 4464.
    const auto code = std::uint16_t(std::clamp(keyCode, 0, 0xFFFF));
    if (code == m_keyCode)
        return;
    m_keyCode = code;
    emit shortcutChanged();
}

void ShortcutRecorder::setModifiers(qint64 modifiers)
{
    // Negative values become 0 first; cast directly, -1 would have every bit set and pass the
    // whole mask.
    const std::uint64_t flags = std::uint64_t(std::max<qint64>(modifiers, 0)) & kShortcutModifierMask;
    if (flags == m_modifiers)
        return;
    m_modifiers = flags;
    emit shortcutChanged();
}

QString ShortcutRecorder::displayString() const
{
    return shortcutDisplayString(m_keyCode, m_modifiers);
}

QString ShortcutRecorder::message() const
{
    if (m_refused)
        return QStringLiteral("Add Ctrl, Alt or Super (F1\u2013F12 may stand alone)");
    return m_hotKeys.isActive() ? QString() : m_hotKeys.lastError();
}

void ShortcutRecorder::startRecording()
{
    if (m_isRecording)
        return;
    m_isRecording = true;
    m_hotKeys.suspendGrab();
    // Installed last, this filter runs before every other one of the application.
    qApp->installEventFilter(this);
    emit isRecordingChanged();
}

void ShortcutRecorder::stopRecording()
{
    if (!m_isRecording)
        return;
    qApp->removeEventFilter(this);
    m_isRecording = false;
    setRefusal(false);
    m_hotKeys.resumeGrab();
    emit isRecordingChanged();
}

void ShortcutRecorder::clear()
{
    setKeyCode(0);
    setModifiers(0);
    saveShortcut();
}

bool ShortcutRecorder::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Taken: no shortcut sees the key; its press follows.
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *press = static_cast<QKeyEvent *>(event);
    // Auto-repeats and bare modifiers are swallowed without being recorded, so holding Ctrl just
    // waits for the next key.
    if (!press->isAutoRepeat() && !isModifierKey(press->key()))
        record(*press);
    return true;
}

void ShortcutRecorder::record(const QKeyEvent &press)
{
    // A smaller scan code would wrap around in the unsigned subtraction below. The key is ignored
    // and recording goes on.
    if (press.nativeScanCode() < quint32(kXKeyCodeOffset))
        return;
    const std::optional<std::uint16_t> code = macKeyCode(int(press.nativeScanCode() - kXKeyCodeOffset));
    if (!code)
        return;
    // Tested before the modifiers, so Ctrl+Escape also cancels and cannot be recorded.
    if (*code == kEscapeKeyCode) {
        stopRecording();
        return;
    }
    const std::uint64_t flags = modifierFlags(press.modifiers());
    // Shift does not count: Shift+A is refused and recording continues, while Shift+F5 is
    // accepted.
    if ((flags & (kControlFlag | kOptionFlag | kCommandFlag)) == 0 && !isFunctionKey(*code)) {
        setRefusal(true);
        return;
    }
    setKeyCode(*code);
    setModifiers(qint64(flags));
    saveShortcut();
    stopRecording();
}

void ShortcutRecorder::saveShortcut()
{
    // Both values go in one call and the event follows, so a listener that reads the defaults
    // finds the new pair.
    m_defaults.setValues({{QStringLiteral("CustomShortcutKeyCode"), qint64(m_keyCode)},
                          {QStringLiteral("CustomShortcutModifiers"), qint64(m_modifiers)}});
    AppEvents::shared().post(QStringLiteral("shortcutDidChange"));
}

void ShortcutRecorder::setRefusal(bool refused)
{
    if (refused == m_refused)
        return;
    m_refused = refused;
    emit messageChanged();
}
