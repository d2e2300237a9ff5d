// Keys as the stored shortcut names them: macOS virtual key codes (the positions of a US
// keyboard) with AppKit's modifier-flag bits, and their Linux counterparts, the evdev key codes
// (an X keycode is the evdev code + 8). One fixed table serves the recorder and the key grab.
//
//   evdevKeyCode(40) == 37                        // K
//   shortcutDisplayString(38, kControlFlag | kOptionFlag) == "Ctrl+Alt+J"
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kFunctionFlag = 0x800000;
// The four bits a shortcut keeps.
inline constexpr std::uint64_t kShortcutModifierMask = kShiftFlag | kControlFlag | kOptionFlag | kCommandFlag;

// The mac virtual key code of Escape.
inline constexpr std::uint16_t kEscapeKeyCode = 53;

// An X keycode is the evdev code plus this.
inline constexpr int kXKeyCodeOffset = 8;

struct KeyCodePair {
    std::uint16_t mac;
    int evdev;
};

// Every key of the table: the named keys, the keypad, F13 to F20, the ISO section key and the
// modifier keys (Fn has no evdev key and is not in it).
[[nodiscard]] const std::vector<KeyCodePair> &keyCodeTable();
[[nodiscard]] std::optional<int> evdevKeyCode(std::uint16_t macKeyCode);
[[nodiscard]] std::optional<std::uint16_t> macKeyCode(int evdevKeyCode);

// The name of one of the 73 named keys ("A", "F5", "Space", "↩"); nothing for other codes.
[[nodiscard]] std::optional<QString> keyCodeToString(std::uint16_t macKeyCode);
// The modifiers as "Ctrl", "Alt", "Shift", "Super" (in this order) joined with "+", then "+"
// and the key's name when it has one: "Ctrl+Alt+J"; a keypad key gives "Ctrl+Alt".
[[nodiscard]] QString shortcutDisplayString(std::uint16_t macKeyCode, std::uint64_t modifiers);
// F1 to F12: the keys a shortcut may use without Ctrl, Alt or Super.
[[nodiscard]] bool isFunctionKey(std::uint16_t macKeyCode);
