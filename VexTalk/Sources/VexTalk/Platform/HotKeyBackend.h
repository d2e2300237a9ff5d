// The window system's side of the global activation key: a combination grabbed for the whole
// session, or the modifier keys watched without taking them. Events arrive as signals on the
// main thread. `makeHotKeyBackend()` gives the X11 one where Qt runs on X11 outside a Wayland
// session, otherwise one that only says why no key can be watched.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class HotKeyBackend : public QObject {
    Q_OBJECT
public:
    enum class GrabResult { grabbed, keyInUse, keyNotSupported };

    using QObject::QObject;

    // Why no key can be watched in this session; empty where keys can be watched.
    [[nodiscard]] virtual QString unavailableReason() const = 0;
    // Takes the key `evdevKeyCode` with `modifiers` (AppKit's shift, control, option and
    // command bits) from every application, whatever the lock keys; replaces an earlier grab.
    // A refused grab holds nothing.
    virtual GrabResult grabKey(int evdevKeyCode, std::uint64_t modifiers) = 0;
    virtual void releaseKey() = 0;
    // Starts reporting the modifier keys' presses and releases; false when it cannot.
    virtual bool watchModifierKeys() = 0;
    virtual void stopWatchingModifierKeys() = 0;

signals:
    // The grabbed combination: once per physical press, and at its key-up.
    void keyPressed();
    void keyReleased();
    // A modifier key (mac code) went down or up; `flags` holds the bit of each modifier pair
    // (shift, control, option, command) of which either key is held now.
    void modifierKeyChanged(std::uint16_t macKeyCode, std::uint64_t flags);
};

// Watches nothing; every request is refused for `reason`.
class UnavailableHotKeyBackend : public HotKeyBackend {
    Q_OBJECT
public:
    explicit UnavailableHotKeyBackend(QString reason, QObject *parent = nullptr)
        : HotKeyBackend(parent), m_reason(std::move(reason))
    {
    }

    [[nodiscard]] QString unavailableReason() const override { return m_reason; }
    GrabResult grabKey(int, std::uint64_t) override { return GrabResult::keyNotSupported; }
    void releaseKey() override {}
    bool watchModifierKeys() override { return false; }
    void stopWatchingModifierKeys() override {}

private:
    QString m_reason;
};

[[nodiscard]] std::unique_ptr<HotKeyBackend> makeHotKeyBackend();
