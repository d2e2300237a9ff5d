// The global activation key: callbacks for the key going down and being released, and the
// monitoring of the configured key. Main thread.
#pragma once

#include <functional>

class HotKeyManager {
public:
    static HotKeyManager &shared();

    std::function<void()> onHotkeyPressed;
    std::function<void()> onHotkeyReleased;

    // Nothing when already monitoring.
    void startMonitoring();
    // Logs "Hotkey monitoring stopped".
    void stopMonitoring();
    [[nodiscard]] bool isMonitoring() const { return m_isMonitoring; }

private:
    HotKeyManager() = default;
    bool m_isMonitoring = false;
};
