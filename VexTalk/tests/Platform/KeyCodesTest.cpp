// The shortcut's key table: the 73 names, the display strings and the translation between mac
// virtual key codes and evdev codes.
#include "Platform/KeyCodes.h"

#include <gtest/gtest.h>

#include <set>

using namespace Qt::StringLiterals;

namespace {

// Checks the key tables by going through the whole 16-bit range of mac codes, so an entry too many
// is found as well as a missing one. Names, display strings, the translation to evdev codes and
// the function key test are each compared with lists written out here. The parts also have to
// agree: a key that has a name must be in the translation table. Codes without an entry give an
// empty result.
TEST(KeyCodesTest, EachNamedCodeHasItsName)
{
    const std::vector<std::pair<std::uint16_t, QString>> names{
        {0, u"A"_s}, {11, u"B"_s}, {8, u"C"_s}, {2, u"D"_s}, {14, u"E"_s}, {3, u"F"_s}, {5, u"G"_s}, {4, u"H"_s},
        {34, u"I"_s}, {38, u"J"_s}, {40, u"K"_s}, {37, u"L"_s}, {46, u"M"_s}, {45, u"N"_s}, {31, u"O"_s},
        {35, u"P"_s}, {12, u"Q"_s}, {15, u"R"_s}, {1, u"S"_s}, {17, u"T"_s}, {32, u"U"_s}, {9, u"V"_s},
        {13, u"W"_s}, {7, u"X"_s}, {16, u"Y"_s}, {6, u"Z"_s},
        {29, u"0"_s}, {18, u"1"_s}, {19, u"2"_s}, {20, u"3"_s}, {21, u"4"_s}, {23, u"5"_s}, {22, u"6"_s},
        {26, u"7"_s}, {28, u"8"_s}, {25, u"9"_s},
        {27, u"-"_s}, {24, u"="_s}, {33, u"["_s}, {30, u"]"_s}, {42, u"\\"_s}, {41, u";"_s}, {39, u"'"_s},
        {43, u","_s}, {47, u"."_s}, {44, u"/"_s}, {50, u"`"_s},
        {122, u"F1"_s}, {120, u"F2"_s}, {99, u"F3"_s}, {118, u"F4"_s}, {96, u"F5"_s}, {97, u"F6"_s},
        {98, u"F7"_s}, {100, u"F8"_s}, {101, u"F9"_s}, {109, u"F10"_s}, {103, u"F11"_s}, {111, u"F12"_s},
        {49, u"Space"_s}, {36, u"\u21A9"_s}, {48, u"\u21E5"_s}, {51, u"\u232B"_s}, {117, u"\u2326"_s},
        {53, u"\u238B"_s}, {123, u"\u2190"_s}, {124, u"\u2192"_s}, {126, u"\u2191"_s}, {125, u"\u2193"_s},
        {115, u"\u2196"_s}, {119, u"\u2198"_s}, {116, u"\u21DE"_s}, {121, u"\u21DF"_s},
    };
    // Collects the codes for the scan below. A code listed twice would make the set smaller than
    // the list, which the size check catches.
    std::set<std::uint16_t> named;
    for (const auto &[code, name] : names) {
        EXPECT_EQ(keyCodeToString(code), name) << code;
        named.insert(code);
    }
    EXPECT_EQ(named.size(), names.size());
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (int code = 0; code <= 0xFFFF; ++code) {
        if (!named.count(std::uint16_t(code)))
            EXPECT_FALSE(keyCodeToString(std::uint16_t(code))) << code;
    }
}

TEST(KeyCodesTest, TheDisplayStringListsTheModifiersThenTheKey)
{
    // The order of the result is fixed as Ctrl, Alt, Shift, Super, whatever order the flags are
    // given in: Command and Shift give "Shift+Super". A key without a name leaves the modifiers
    // with no trailing plus, and without modifiers the string is empty.
    const std::vector<std::tuple<std::uint16_t, std::uint64_t, QString>> cases{
        {49, kCommandFlag | kShiftFlag, u"Shift+Super+Space"_s},
        {0, kControlFlag | kOptionFlag, u"Ctrl+Alt+A"_s},
        {40, kOptionFlag | kShiftFlag, u"Alt+Shift+K"_s},
        {40, kShortcutModifierMask, u"Ctrl+Alt+Shift+Super+K"_s},
        {89, kControlFlag | kOptionFlag, u"Ctrl+Alt"_s},  // keypad 7 has no name
        {89, 0, QString()},
        {96, 0, u"F5"_s},
        {38, kControlFlag | 0x10000 | kFunctionFlag, u"Ctrl+J"_s},  // Caps Lock and Fn show nothing
    };
    for (const auto &[code, modifiers, shown] : cases)
        EXPECT_EQ(shortcutDisplayString(code, modifiers), shown) << code << " " << modifiers;
}

TEST(KeyCodesTest, EveryKeyTranslatesBothWaysAndAgreesWithTheNames)
{
    // Each code may occur once on either side. With a duplicate the two lookups could not be
    // inverse to each other, since one of the two pairs would never be found.
    std::set<std::uint16_t> macCodes;
    std::set<int> evdevCodes;
    for (const KeyCodePair &pair : keyCodeTable()) {
        // insert() reports false in .second when the code was already there.
        EXPECT_TRUE(macCodes.insert(pair.mac).second) << "mac code twice: " << pair.mac;
        EXPECT_TRUE(evdevCodes.insert(pair.evdev).second) << "evdev code twice: " << pair.evdev;
        EXPECT_EQ(evdevKeyCode(pair.mac), pair.evdev);
        EXPECT_EQ(macKeyCode(pair.evdev), pair.mac);
    }
    // Every named key can be grabbed.
    for (int code = 0; code <= 0xFFFF; ++code) {
        if (keyCodeToString(std::uint16_t(code)))
            EXPECT_TRUE(macCodes.count(std::uint16_t(code))) << code;
    }
    // Positions a reader can check against linux/input-event-codes.h.
    const std::vector<std::tuple<std::uint16_t, int, const char *>> known{
        {40, 37, "K"}, {38, 36, "J"}, {0, 30, "A"}, {96, 63, "F5"}, {53, 1, "Escape"}, {43, 51, ","},
        {49, 57, "Space"}, {10, 86, "ISO section"}, {105, 183, "F13"}, {90, 190, "F20"}, {89, 71, "keypad 7"},
        {76, 96, "keypad Enter"}, {58, 56, "left Alt"}, {61, 100, "right Alt"}, {59, 29, "left Ctrl"},
        {62, 97, "right Ctrl"}, {55, 125, "left Super"}, {54, 126, "right Super"}, {56, 42, "left Shift"},
        {60, 54, "right Shift"}, {57, 58, "Caps Lock"},
    };
    for (const auto &[mac, evdev, name] : known)
        EXPECT_EQ(evdevKeyCode(mac), evdev) << name;
    // A code outside the table gives an empty result rather than some default key code.
    EXPECT_FALSE(evdevKeyCode(63)) << "Fn has no evdev key";
}

TEST(KeyCodesTest, OnlyF1ToF12StandAlone)
{
    std::set<std::uint16_t> functionKeys;
    // Collecting over the full range shows both a missing function key and one too many. F13, code
    // 105, is in the translation table but must not be among them.
    for (int code = 0; code <= 0xFFFF; ++code) {
        if (isFunctionKey(std::uint16_t(code)))
            functionKeys.insert(std::uint16_t(code));
    }
    EXPECT_EQ(functionKeys, (std::set<std::uint16_t>{122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111}));
}

} // namespace
