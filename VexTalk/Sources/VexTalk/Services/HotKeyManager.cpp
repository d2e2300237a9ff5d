#include "Services/HotKeyManager.h"

#include "Platform/AppEvents.h"
#include "Platform/DefaultsStore.h"
#include "Platform/HotKeyBackend.h"
#include "Platform/KeyCodes.h"
#include "Platform/Logger.h"

#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

#include <algorithm>

namespace {

const Logger &hotKeyLogger()
{
    static const Logger logger(QStringLiteral("com.morlenco.vextalk.HotKeyManager"));
    return logger;
}

const QString kHotkeyOptionKey = QStringLiteral("HotkeyOption");
const QString kCustomKeyCodeKey = QStringLiteral("CustomShortcutKeyCode");
const QString kCustomModifiersKey = QStringLiteral("CustomShortcutModifiers");

class QtDebounceTimer : public DebounceTimer {
public:
    QtDebounceTimer()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (const std::function<void()> fired = m_fired)
                fired();
        });
    }
    void start(std::chrono::milliseconds interval, std::function<void()> fired) override
    {
        m_fired = std::move(fired);
        m_timer.start(interval);
    }
    void stop() override
    {
        m_timer.stop();
        m_fired = nullptr;
    }

private:
    QTimer m_timer;
    std::function<void()> m_fired;
};

// The key's name for the log: the recorder's, or its code.
QString hotKeyName(std::uint16_t keyCode)
{
    return keyCodeToString(keyCode).value_or(QStringLiteral("key code %1").arg(keyCode));
}

} // namespace

const std::array<HotKeyManager::HotkeyOptionInfo, 6> &HotKeyManager::allHotkeyOptions()
{
    static const std::array<HotkeyOptionInfo, 6> options{{
        {HotkeyOption::fn, "fn", "Fn", 63, kFunctionFlag},
        {HotkeyOption::leftOption, "leftOption", "Left Option (\u2325)", 58, kOptionFlag},
        {HotkeyOption::rightOption, "rightOption", "Right Option (\u2325)", 61, kOptionFlag},
        {HotkeyOption::leftControl, "leftControl", "Left Control (\u2303)", 59, kControlFlag},
        {HotkeyOption::rightControl, "rightControl", "Right Control (\u2303)", 62, kControlFlag},
        {HotkeyOption::rightCommand, "rightCommand", "Right Command (\u2318)", 54, kCommandFlag},
    }};
    return options;
}

const HotKeyManager::HotkeyOptionInfo &HotKeyManager::info(HotkeyOption option)
{
    return allHotkeyOptions()[std::size_t(option)];
}

std::optional<HotKeyManager::HotkeyOption> HotKeyManager::hotkeyOption(const QString &rawValue)
{
    for (const HotkeyOptionInfo &option : allHotkeyOptions()) {
        if (rawValue == QLatin1String(option.rawValue))
            return option.option;
    }
    return std::nullopt;
}

HotKeyManager &HotKeyManager::shared()
{
    // Lives as long as the process.
    static HotKeyManager *manager =
        new HotKeyManager(makeHotKeyBackend(), std::make_unique<QtDebounceTimer>(), DefaultsStore::shared());
    return *manager;
}

HotKeyManager *HotKeyManager::create(QQmlEngine *, QJSEngine *)
{
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

HotKeyManager::HotKeyManager(std::unique_ptr<HotKeyBackend> backend, std::unique_ptr<DebounceTimer> timer,
                             DefaultsStore &defaults, QObject *parent)
    : QObject(parent), m_backend(std::move(backend)), m_releaseDebounceTimer(std::move(timer)), m_defaults(defaults)
{
    connect(&AppEvents::shared(), &AppEvents::shortcutDidChange, this, &HotKeyManager::handleShortcutChange);
    connect(m_backend.get(), &HotKeyBackend::keyPressed, this, [this] {
        hotKeyLogger().debug(QStringLiteral("Custom hotkey pressed"));
        if (onHotkeyPressed)
            onHotkeyPressed();
    });
    connect(m_backend.get(), &HotKeyBackend::keyReleased, this, [this] {
        hotKeyLogger().debug(QStringLiteral("Custom hotkey released"));
        if (onHotkeyReleased)
            onHotkeyReleased();
    });
    connect(m_backend.get(), &HotKeyBackend::modifierKeyChanged, this, &HotKeyManager::handleKeyEvent);
}

HotKeyManager::~HotKeyManager()
{
    m_releaseDebounceTimer->stop();
}

void HotKeyManager::startMonitoring()
{
    if (m_isMonitoring)
        return;
    if (const std::optional<QString> raw = m_defaults.stringValue(kHotkeyOptionKey)) {
        if (const std::optional<HotkeyOption> option = hotkeyOption(*raw))
            m_currentHotkey = *option;
    }
    loadCustomShortcut();
    m_isMonitoring = true;
    m_grabSuspended = false;

    if (const QString reason = m_backend->unavailableReason(); !reason.isEmpty()) {
        if (!m_unavailableLogged)
            hotKeyLogger().warning(QStringLiteral("Hotkey monitoring not started: %1").arg(reason));
        m_unavailableLogged = true;
        setActive(false, reason);
        return;
    }
    if (hasCustomShortcut()) {
        if (registerCustomHotKey()) {
            setActive(true, {});
            hotKeyLogger().info(QStringLiteral("Custom hotkey monitoring started"));
        }
        return;
    }
    watchSingleModifier();
}

void HotKeyManager::stopMonitoring()
{
    m_backend->releaseKey();
    m_backend->stopWatchingModifierKeys();
    m_releaseDebounceTimer->stop();
    m_isMonitoring = false;
    m_isPressed = false;
    m_grabSuspended = false;
    setActive(false, {});
    hotKeyLogger().info(QStringLiteral("Hotkey monitoring stopped"));
}

void HotKeyManager::loadCustomShortcut()
{
    const qint64 keyCode = m_defaults.integerValue(kCustomKeyCodeKey).value_or(0);
    const qint64 modifiers = m_defaults.integerValue(kCustomModifiersKey).value_or(0);
    if (keyCode < 0 || keyCode > 0xFFFF || modifiers < 0) {
        hotKeyLogger().warning(
            QStringLiteral("Stored shortcut keyCode=%1, modifiers=%2 is out of range; no shortcut").arg(keyCode).arg(modifiers));
        m_customKeyCode = 0;
        m_customModifiers = 0;
    } else {
        m_customKeyCode = std::uint16_t(keyCode);
        m_customModifiers = std::uint64_t(modifiers);
    }
    hotKeyLogger().info(QStringLiteral("Loaded custom shortcut: keyCode=%1, modifiers=%2").arg(m_customKeyCode).arg(m_customModifiers));
}

void HotKeyManager::suspendGrab()
{
    if (!m_isMonitoring || !m_isActive || !hasCustomShortcut() || m_grabSuspended)
        return;
    m_backend->releaseKey();
    m_grabSuspended = true;
}

void HotKeyManager::resumeGrab()
{
    if (!m_grabSuspended)
        return;
    m_grabSuspended = false;
    if (m_isMonitoring)
        registerCustomHotKey();
}

void HotKeyManager::handleShortcutChange()
{
    // A restart reads the new combination itself.
    if (!m_isMonitoring) {
        loadCustomShortcut();
        return;
    }
    stopMonitoring();
    startMonitoring();
}

bool HotKeyManager::registerCustomHotKey()
{
    const std::uint64_t modifiers = m_customModifiers & kShortcutModifierMask;
    const std::optional<int> evdev = evdevKeyCode(m_customKeyCode);
    if (!evdev) {
        hotKeyLogger().warning(QStringLiteral("Could not convert keyCode %1 to Key").arg(m_customKeyCode));
        setActive(false, QStringLiteral("Could not register this shortcut: this key is not supported"));
        return false;
    }
    const QString combination = QStringLiteral("%1 with modifiers %2").arg(hotKeyName(m_customKeyCode)).arg(modifiers);
    switch (m_backend->grabKey(*evdev, modifiers)) {
    case HotKeyBackend::GrabResult::grabbed:
        hotKeyLogger().info(QStringLiteral("Registered custom hotkey: ") + combination);
        return true;
    case HotKeyBackend::GrabResult::keyInUse:
        setActive(false, QStringLiteral("Could not register this shortcut: another application uses it"));
        break;
    case HotKeyBackend::GrabResult::keyNotSupported:
        setActive(false, QStringLiteral("Could not register this shortcut: this key is not supported"));
        break;
    }
    hotKeyLogger().warning(QStringLiteral("Custom hotkey %1 not registered: %2").arg(combination, m_lastError));
    return false;
}

void HotKeyManager::watchSingleModifier()
{
    const HotkeyOptionInfo &option = info(m_currentHotkey);
    QString error;
    if (!evdevKeyCode(option.keyCode))
        error = QStringLiteral("The Fn key cannot be watched here; record a shortcut instead");
    else if (!m_backend->watchModifierKeys())
        error = QStringLiteral("The modifier keys cannot be watched on this display; record a shortcut instead");
    const QString name = QString::fromUtf8(option.displayName);
    if (!error.isEmpty()) {
        setActive(false, error);
        hotKeyLogger().warning(QStringLiteral("Hotkey monitoring not started for %1: %2").arg(name, error));
        return;
    }
    setActive(true, {});
    hotKeyLogger().info(QStringLiteral("Hotkey monitoring started for: ") + name);
}

void HotKeyManager::handleKeyEvent(std::uint16_t keyCode, std::uint64_t flags)
{
    const HotkeyOptionInfo &option = info(m_currentHotkey);
    if (keyCode != option.keyCode)
        return;
    // A press while the key counts as held (its release still within the debounce) cancels
    // the pending release.
    if ((flags & option.flag) != 0)
        handlePress();
    else if (m_isPressed)
        handleRelease();
}

void HotKeyManager::handlePress()
{
    m_releaseDebounceTimer->stop();
    if (m_isPressed)
        return;
    m_isPressed = true;
    hotKeyLogger().debug(QStringLiteral("Hotkey pressed"));
    if (onHotkeyPressed)
        onHotkeyPressed();
}

void HotKeyManager::handleRelease()
{
    m_releaseDebounceTimer->start(releaseDebounceInterval, [self = QPointer<HotKeyManager>(this)] {
        if (self)
            self->confirmRelease();
    });
}

void HotKeyManager::confirmRelease()
{
    if (!m_isPressed)
        return;
    m_isPressed = false;
    hotKeyLogger().debug(QStringLiteral("Hotkey released"));
    if (onHotkeyReleased)
        onHotkeyReleased();
}

void HotKeyManager::setActive(bool active, QString error)
{
    if (active == m_isActive && error == m_lastError)
        return;
    m_isActive = active;
    m_lastError = std::move(error);
    emit activeChanged();
}
