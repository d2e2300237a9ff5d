/*
 * Translates keys between macOS virtual key codes and Linux evdev codes, and turns a stored
 * shortcut into text for display. Both translations search the one table from keyCodeTable, in
 * opposite directions, while names come from a separate, smaller table. The tables are built on
 * first use and stay unchanged, and a scan of either gives nothing for an unlisted code.
 */
#include "Platform/KeyCodes.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

struct NamedKey {
    std::uint16_t mac;
    const char *name;
};

// The 73 named keys by mac code.
const std::vector<NamedKey> &namedKeys()
{
    // The names outside ASCII are held as UTF-8 bytes, which is why keyCodeToString decodes them
    // with fromUtf8; read as Latin-1, each arrow would become several characters.
    static const std::vector<NamedKey> names{
        {0, "A"}, {11, "B"}, {8, "C"}, {2, "D"}, {14, "E"}, {3, "F"}, {5, "G"}, {4, "H"}, {34, "I"}, {38, "J"},
        {40, "K"}, {37, "L"}, {46, "M"}, {45, "N"}, {31, "O"}, {35, "P"}, {12, "Q"}, {15, "R"}, {1, "S"},
        {17, "T"}, {32, "U"}, {9, "V"}, {13, "W"}, {7, "X"}, {16, "Y"}, {6, "Z"},
        {29, "0"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"}, {25, "9"},
        {27, "-"}, {24, "="}, {33, "["}, {30, "]"}, {42, "\\"}, {41, ";"}, {39, "'"}, {43, ","}, {47, "."},
        {44, "/"}, {50, "`"},
        {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"}, {98, "F7"}, {100, "F8"},
        {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
        {49, "Space"}, {36, "\u21A9"}, {48, "\u21E5"}, {51, "\u232B"}, {117, "\u2326"}, {53, "\u238B"},
        {123, "\u2190"}, {124, "\u2192"}, {126, "\u2191"}, {125, "\u2193"}, {115, "\u2196"}, {119, "\u2198"},
        {116, "\u21DE"}, {121, "\u21DF"},
    };
    return names;
}

} // namespace

// Each mac code and each evdev code stands in one row only. Both lookups stop at the first match,
// so a repeated code would make a translation there and back end at another key.
const std::vector<KeyCodePair> &keyCodeTable()
{
    static const std::vector<KeyCodePair> table{
        // Letters.
        {0, 30}, {11, 48}, {8, 46}, {2, 32}, {14, 18}, {3, 33}, {5, 34}, {4, 35}, {34, 23}, {38, 36},
        {40, 37}, {37, 38}, {46, 50}, {45, 49}, {31, 24}, {35, 25}, {12, 16}, {15, 19}, {1, 31},
        {17, 20}, {32, 22}, {9, 47}, {13, 17}, {7, 45}, {16, 21}, {6, 44},
        // Digits.
        {29, 11}, {18, 2}, {19, 3}, {20, 4}, {21, 5}, {23, 6}, {22, 7}, {26, 8}, {28, 9}, {25, 10},
        // Punctuation.
        {27, 12}, {24, 13}, {33, 26}, {30, 27}, {42, 43}, {41, 39}, {39, 40}, {43, 51}, {47, 52}, {44, 53},
        {50, 41},
        // F1 to F20.
        {122, 59}, {120, 60}, {99, 61}, {118, 62}, {96, 63}, {97, 64}, {98, 65}, {100, 66}, {101, 67},
        {109, 68}, {103, 87}, {111, 88}, {105, 183}, {107, 184}, {113, 185}, {106, 186}, {64, 187}, {79, 188},
        {80, 189}, {90, 190},
        // Space, editing and moving.
        {49, 57}, {36, 28}, {48, 15}, {51, 14}, {117, 111}, {53, 1}, {123, 105}, {124, 106}, {126, 103},
        {125, 108}, {115, 102}, {119, 107}, {116, 104}, {121, 109},
        // The keypad (Clear sits where Num Lock is).
        {82, 82}, {83, 79}, {84, 80}, {85, 81}, {86, 75}, {87, 76}, {88, 77}, {89, 71}, {91, 72}, {92, 73},
        {65, 83}, {67, 55}, {69, 78}, {71, 69}, {75, 98}, {76, 96}, {78, 74}, {81, 117},
        // The ISO key beside the left Shift.
        {10, 86},
        // Modifiers: Command is Super, Option is Alt.
        {55, 125}, {54, 126}, {56, 42}, {60, 54}, {57, 58}, {58, 56}, {61, 100}, {59, 29}, {62, 97},
    };
    return table;
}

// The two numberings overlap, so a code means nothing without its side: mac 37 is L and gives
// evdev 38, while evdev 37 is K. Zero is a real mac code (A), so a missing key has to be nullopt
// and not 0.
std::optional<int> evdevKeyCode(std::uint16_t macKeyCode)
{
    const auto &table = keyCodeTable();
    const auto found = std::find_if(table.begin(), table.end(), [&](const KeyCodePair &pair) { return pair.mac == macKeyCode; });
    if (found == table.end())
        return std::nullopt;
    return found->evdev;
}

std::optional<std::uint16_t> macKeyCode(int evdevKeyCode)
{
    const auto &table = keyCodeTable();
    const auto found = std::find_if(table.begin(), table.end(), [&](const KeyCodePair &pair) { return pair.evdev == evdevKeyCode; });
    if (found == table.end())
        return std::nullopt;
    return found->mac;
}

std::optional<QString> keyCodeToString(std::uint16_t macKeyCode)
{
    const auto &names = namedKeys();
    const auto found = std::find_if(names.begin(), names.end(), [&](const NamedKey &key) { return key.mac == macKeyCode; });
    if (found == names.end())
        return std::nullopt;
    return QString::fromUtf8(found->name);
}

// The order comes from kNames and not from the bit values, so Shift plus Control with code 38
// gives "Ctrl+Shift+J". Bits outside the four are ignored: code 122 with kFunctionFlag gives "F1".
// An unnamed key without modifiers gives an empty string.
QString shortcutDisplayString(std::uint16_t macKeyCode, std::uint64_t modifiers)
{
    static const std::pair<std::uint64_t, const char *> kNames[] = {
        {kControlFlag, "Ctrl"}, {kOptionFlag, "Alt"}, {kShiftFlag, "Shift"}, {kCommandFlag, "Super"}};
    QStringList parts;
    for (const auto &[flag, name] : kNames) {
        if (modifiers & flag)
            parts.append(QString::fromLatin1(name));
    }
    if (const std::optional<QString> key = keyCodeToString(macKeyCode))
        parts.append(*key);
    return parts.join(u'+');
}

// The codes are listed one by one because they form no range: F11 is 103 and F10 is 109, but 105
// between them is F13 and gives false.
bool isFunctionKey(std::uint16_t macKeyCode)
{
    static constexpr std::uint16_t kFunctionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    return std::find(std::begin(kFunctionKeys), std::end(kFunctionKeys), macKeyCode) != std::end(kFunctionKeys);
}
