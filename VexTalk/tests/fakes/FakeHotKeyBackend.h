// A hot-key backend and a debounce timer that the test drives: every request and cancellation
// is written to one shared log ("grab 37 655360", "watch", "debounce 100ms", "cancel" …), key
// events are emitted on demand, and the pending debounce fires when the test says.
#pragma once

#include "Platform/HotKeyBackend.h"
#include "Services/HotKeyManager.h"

#include <QStringList>

#include <optional>
#include <utility>

class FakeHotKeyBackend : public HotKeyBackend {
public:
    explicit FakeHotKeyBackend(QStringList &log) : m_log(log) {}

    QString reason;                          // unavailable when not empty
    GrabResult answer = GrabResult::grabbed;  // of the next grabs
    bool canWatch = true;
    std::optional<std::pair<int, std::uint64_t>> grabbed;
    bool watching = false;

    [[nodiscard]] QString unavailableReason() const override { return reason; }
    GrabResult grabKey(int evdevKeyCode, std::uint64_t modifiers) override
    {
        m_log.append(QStringLiteral("grab %1 %2%3").arg(evdevKeyCode).arg(modifiers).arg(answer == GrabResult::grabbed ? QString() : QStringLiteral(" refused")));
        if (answer == GrabResult::grabbed)
            grabbed = std::pair(evdevKeyCode, modifiers);
        return answer;
    }
    void releaseKey() override
    {
        if (grabbed)
            m_log.append(QStringLiteral("release"));
        grabbed.reset();
    }
    bool watchModifierKeys() override
    {
        m_log.append(canWatch ? QStringLiteral("watch") : QStringLiteral("watch refused"));
        watching = canWatch;
        return canWatch;
    }
    void stopWatchingModifierKeys() override
    {
        if (watching)
            m_log.append(QStringLiteral("unwatch"));
        watching = false;
    }

    void pressGrabbedKey() { emit keyPressed(); }
    void releaseGrabbedKey() { emit keyReleased(); }
    void changeModifierKey(std::uint16_t macKeyCode, std::uint64_t flags) { emit modifierKeyChanged(macKeyCode, flags); }

private:
    QStringList &m_log;
};

class ManualDebounceTimer : public DebounceTimer {
public:
    explicit ManualDebounceTimer(QStringList &log) : m_log(log) {}

    void start(std::chrono::milliseconds interval, std::function<void()> fired) override
    {
        m_log.append(QStringLiteral("debounce %1ms").arg(interval.count()));
        m_pending = std::move(fired);
    }
    void stop() override
    {
        if (m_pending)
            m_log.append(QStringLiteral("cancel"));
        m_pending = nullptr;
    }
    [[nodiscard]] bool isPending() const { return bool(m_pending); }
    // Runs the pending shot, if any.
    void fire()
    {
        if (std::function<void()> fired = std::exchange(m_pending, nullptr))
            fired();
    }

private:
    QStringList &m_log;
    std::function<void()> m_pending;
};
