// The global activation key, which shows and hides the chat window from anywhere. Each start
// of monitoring picks one of two modes: a recorded combination ("CustomShortcutKeyCode" and
// "CustomShortcutModifiers", both 0 for none) grabbed for the whole session, whose key-down
// and key-up call the callbacks at once; or, without one, a single modifier key ("HotkeyOption",
// Fn when unset) watched without taking it, whose release is confirmed 0.1 s later unless it
// is pressed again meanwhile. "shortcutDidChange" reloads the combination and, while
// monitoring, restarts. Main thread.
//
//   HotKeyManager &hotKeys = HotKeyManager::shared();
//   hotKeys.onHotkeyPressed = [window = QPointer(window)] { if (window) toggle(*window); };
//   hotKeys.startMonitoring();
//
// Where the session does not allow the key (a grab refused, Fn, Wayland) monitoring still
// counts as asked for, so the next change retries, but `isActive` is false and `lastError`
// says why.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class DefaultsStore;
class HotKeyBackend;
class QJSEngine;
class QQmlEngine;

// The release debounce's one-shot timer on the main thread; a new start replaces a pending shot.
class DebounceTimer {
public:
    virtual ~DebounceTimer() = default;
    virtual void start(std::chrono::milliseconds interval, std::function<void()> fired) = 0;
    virtual void stop() = 0;
};

class HotKeyManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isActive READ isActive NOTIFY activeChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY activeChanged)
public:
    enum class HotkeyOption { fn, leftOption, rightOption, leftControl, rightControl, rightCommand };
    struct HotkeyOptionInfo {
        HotkeyOption option;
        const char *rawValue;
        const char *displayName;
        std::uint16_t keyCode;  // the key watched
        std::uint64_t flag;     // the modifier flag tested
    };
    // The options in declaration order.
    static const std::array<HotkeyOptionInfo, 6> &allHotkeyOptions();
    static const HotkeyOptionInfo &info(HotkeyOption option);
    // The option whose raw value is exactly `rawValue`.
    static std::optional<HotkeyOption> hotkeyOption(const QString &rawValue);

    static constexpr std::chrono::milliseconds releaseDebounceInterval{100};

    // Over the window system's backend, a Qt timer and the process's defaults.
    static HotKeyManager &shared();
    static HotKeyManager *create(QQmlEngine *, QJSEngine *);
    HotKeyManager(std::unique_ptr<HotKeyBackend> backend, std::unique_ptr<DebounceTimer> timer, DefaultsStore &defaults,
                  QObject *parent = nullptr);
    ~HotKeyManager() override;

    std::function<void()> onHotkeyPressed;
    std::function<void()> onHotkeyReleased;

    // Nothing when already monitoring.
    Q_INVOKABLE void startMonitoring();
    // Ends the grab or the watch and a pending release; logs "Hotkey monitoring stopped".
    void stopMonitoring();
    void loadCustomShortcut();
    // While a new combination is being recorded the grab is let go, so its keys reach the
    // recorder; `resumeGrab` takes it again unless a restart did.
    void suspendGrab();
    void resumeGrab();

    [[nodiscard]] bool isMonitoring() const { return m_isMonitoring; }
    [[nodiscard]] bool isPressed() const { return m_isPressed; }
    [[nodiscard]] bool isActive() const { return m_isActive; }
    [[nodiscard]] const QString &lastError() const { return m_lastError; }
    [[nodiscard]] std::uint16_t customKeyCode() const { return m_customKeyCode; }
    [[nodiscard]] std::uint64_t customModifiers() const { return m_customModifiers; }
    [[nodiscard]] HotkeyOption currentHotkey() const { return m_currentHotkey; }

signals:
    void activeChanged();

private:
    [[nodiscard]] bool hasCustomShortcut() const { return m_customKeyCode != 0 || m_customModifiers != 0; }
    void handleShortcutChange();
    // Grabs the combination; whether the grab holds.
    bool registerCustomHotKey();
    void watchSingleModifier();
    void handleKeyEvent(std::uint16_t keyCode, std::uint64_t flags);
    void handlePress();
    void handleRelease();
    void confirmRelease();
    void setActive(bool active, QString error);

    std::unique_ptr<HotKeyBackend> m_backend;
    std::unique_ptr<DebounceTimer> m_releaseDebounceTimer;
    DefaultsStore &m_defaults;
    bool m_isMonitoring = false;
    bool m_isPressed = false;
    bool m_isActive = false;
    bool m_grabSuspended = false;
    bool m_unavailableLogged = false;
    QString m_lastError;
    std::uint16_t m_customKeyCode = 0;
    std::uint64_t m_customModifiers = 0;
    HotkeyOption m_currentHotkey = HotkeyOption::fn;
};
