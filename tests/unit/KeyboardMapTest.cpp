// A key as a screen reader is told of it: the keysym the core protocol's rules give for a keycode
// and the modifiers held, and the text that stands for it.
#include "accessibility/module/KeyboardMap.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

// The modifiers' bits, as X.h has them (which gtest cannot be included with).
constexpr unsigned ShiftMask = 1U << 0;
constexpr unsigned LockMask = 1U << 1;
constexpr unsigned Mod2Mask = 1U << 4;
constexpr unsigned Mod5Mask = 1U << 7;
constexpr std::uint32_t NoSymbol = 0;

// A small keyboard: two groups, where the second is Cyrillic, Num Lock on Mod2, Mode_switch on
// Mod5, and Caps Lock, or Shift Lock, on Lock.
KeyboardMap Keyboard(std::uint32_t lock = XK_Caps_Lock) {
    constexpr std::uint8_t First = 10;
    const std::vector<std::uint32_t> keysyms = {
        XK_a,           XK_A,
        XK_Cyrillic_ef, XK_Cyrillic_EF, // 10
        XK_1,           XK_exclam,
        NoSymbol,       NoSymbol, // 11
        XK_KP_End,      XK_KP_1,
        NoSymbol,       NoSymbol, // 12
        XK_Tab,         XK_ISO_Left_Tab,
        NoSymbol,       NoSymbol, // 13
        XK_b,           NoSymbol,
        NoSymbol,       NoSymbol, // 14: case from the letter
        XK_Num_Lock,    NoSymbol,
        NoSymbol,       NoSymbol, // 15
        lock,           NoSymbol,
        NoSymbol,       NoSymbol, // 16
        XK_Mode_switch, NoSymbol,
        NoSymbol,       NoSymbol, // 17
        XK_Cyrillic_yu, NoSymbol,
        NoSymbol,       NoSymbol, // 18
    };
    // Two keycodes a modifier: Shift, Lock, Control, Mod1 .. Mod5.
    const std::vector<std::uint8_t> modifiers = {50, 0, 16, 0, 37, 0, 64, 0,
                                                 15, 0, 0,  0, 0,  0, 17, 0};
    KeyboardMap map;
    map.Load(First, 4, keysyms, 2, modifiers);
    return map;
}

constexpr unsigned NumLock = Mod2Mask;
constexpr unsigned ModeSwitch = Mod5Mask;

struct KeyCase {
    const char *name;
    std::uint8_t keycode;
    unsigned state;
    std::uint32_t keysym;
};

void PrintTo(const KeyCase &c, std::ostream *os) {
    *os << c.name;
}

class Keysyms : public testing::TestWithParam<KeyCase> {};

TEST_P(Keysyms, FollowTheCoreProtocolsRules) {
    EXPECT_EQ(Keyboard().Keysym(GetParam().keycode, GetParam().state), GetParam().keysym);
}

INSTANTIATE_TEST_SUITE_P(
    KeyboardMap, Keysyms,
    testing::Values(KeyCase{"Letter", 10, 0, XK_a}, KeyCase{"ShiftedLetter", 10, ShiftMask, XK_A},
                    KeyCase{"CapsLockedLetter", 10, LockMask, XK_A},
                    KeyCase{"ShiftedCapsLockedLetter", 10, ShiftMask | LockMask, XK_A},
                    KeyCase{"CapsLockLeavesADigit", 11, LockMask, XK_1},
                    KeyCase{"ShiftedDigit", 11, ShiftMask, XK_exclam},
                    KeyCase{"KeypadWithoutNumLock", 12, 0, XK_KP_End},
                    KeyCase{"KeypadWithNumLock", 12, NumLock, XK_KP_1},
                    KeyCase{"ShiftUndoesNumLock", 12, NumLock | ShiftMask, XK_KP_End},
                    KeyCase{"ShiftTab", 13, ShiftMask, XK_ISO_Left_Tab},
                    KeyCase{"LetterWithOneKeysym", 14, 0, XK_b},
                    KeyCase{"ItsUpperCase", 14, ShiftMask, XK_B},
                    KeyCase{"SecondGroup", 10, ModeSwitch, XK_Cyrillic_ef},
                    KeyCase{"SecondGroupShifted", 10, ModeSwitch | ShiftMask, XK_Cyrillic_EF},
                    KeyCase{"NoSecondGroupFallsBackToTheFirst", 13, ModeSwitch, XK_Tab},
                    KeyCase{"CyrillicCase", 18, LockMask, XK_Cyrillic_YU},
                    KeyCase{"OutsideTheMap", 200, 0, NoSymbol}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(KeyboardMap, ShiftLockShiftsEveryKey) {
    EXPECT_EQ(Keyboard(XK_Shift_Lock).Keysym(11, LockMask), XK_exclam);
    EXPECT_EQ(Keyboard(XK_Shift_Lock).Keysym(12, NumLock | LockMask), XK_KP_End);
}

// What GTK hands a screen reader: the character a key types when it shows, else the key's name.
TEST(KeyboardMap, KeyTextIsTheCharacterOrTheName) {
    const std::pair<std::uint32_t, const char *> cases[] = {
        {XK_a, "a"},
        {XK_adiaeresis, "ä"},
        {XK_space, "space"},
        {XK_Tab, "Tab"},
        {XK_KP_Enter, "KP_Enter"},
        {XK_Insert, "Insert"},
        {XK_KP_Insert, "KP_Insert"},
        {XK_Cyrillic_ef, "ф"},
        {XK_Cyrillic_yu, "ю"},
        {XK_Cyrillic_HARDSIGN, "Ъ"},
        {XK_Cyrillic_io, "ё"},
        {XK_Ukrainian_GHE_WITH_UPTURN, "Ґ"},
        {XK_numerosign, "№"},
        {0x1003042, "あ"}, // a Unicode keysym
        {NoSymbol, ""},
    };
    for (const auto &[keysym, text] : cases)
        EXPECT_EQ(KeyText(keysym), text) << std::hex << keysym;
}

} // namespace
