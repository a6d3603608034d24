/*
 * Turns the server's tables of keycodes and modifiers into keysyms, and keysyms into text. Load
 * must come first: it keeps the keysym table and works out from it which modifier bits mean Num
 * Lock and Mode_switch, and whether Lock is Shift Lock. Keysym then reads that state to pick one
 * of a keycode's first four columns; before any Load it finds no keysym. KeyText uses none of that
 * state, so it takes a keysym from anywhere.
 */
#include "KeyboardMap.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace {

// Cyrillic letters' keysyms, 0x6a1 to 0x6ff, as the characters they type: the keyboard layouts
// of Russian and its neighbours give these, not Unicode keysyms.
constexpr std::uint32_t FirstCyrillic = 0x6a1;
// Indexed by keysym less FirstCyrillic, so the order is the keysyms' own, not the alphabet's:
// 0x6c1 is entry 32, 0x430.
constexpr std::array<std::uint16_t, 0x6ff - FirstCyrillic + 1> Cyrillic = {
    0x452, 0x453, 0x451, 0x454,  0x455, 0x456, 0x457, 0x458, 0x459, 0x45a, 0x45b, 0x45c,
    0x491, 0x45e, 0x45f, 0x2116, 0x402, 0x403, 0x401, 0x404, 0x405, 0x406, 0x407, 0x408,
    0x409, 0x40a, 0x40b, 0x40c,  0x490, 0x40e, 0x40f, 0x44e, 0x430, 0x431, 0x446, 0x434,
    0x435, 0x444, 0x433, 0x445,  0x438, 0x439, 0x43a, 0x43b, 0x43c, 0x43d, 0x43e, 0x43f,
    0x44f, 0x440, 0x441, 0x442,  0x443, 0x436, 0x432, 0x44c, 0x44b, 0x437, 0x448, 0x44d,
    0x449, 0x447, 0x44a, 0x42e,  0x410, 0x411, 0x426, 0x414, 0x415, 0x424, 0x413, 0x425,
    0x418, 0x419, 0x41a, 0x41b,  0x41c, 0x41d, 0x41e, 0x41f, 0x42f, 0x420, 0x421, 0x422,
    0x423, 0x416, 0x412, 0x42c,  0x42b, 0x417, 0x428, 0x42d, 0x429, 0x427, 0x42a};

// A letter's keysym in lower and upper case; both the same for a keysym that has no case.
std::pair<std::uint32_t, std::uint32_t> Cases(std::uint32_t keysym) {
    // In Latin-1 the cases lie 0x20 apart; the division and multiplication signs sit among the
    // letters but have no case.
    if ((keysym >= XK_a && keysym <= XK_z) ||
        (keysym >= XK_agrave && keysym <= XK_thorn && keysym != XK_division))
        return {keysym, keysym - 0x20};
    if ((keysym >= XK_A && keysym <= XK_Z) ||
        (keysym >= XK_Agrave && keysym <= XK_THORN && keysym != XK_multiply))
        return {keysym + 0x20, keysym};
    // Here the lower case comes first, so upper is 0x20 higher, the reverse of Latin-1; the
    // Serbian block below does the same 0x10 apart.
    if (keysym >= XK_Cyrillic_yu && keysym <= XK_Cyrillic_hardsign)
        return {keysym, keysym + 0x20};
    if (keysym >= XK_Cyrillic_YU && keysym <= XK_Cyrillic_HARDSIGN)
        return {keysym - 0x20, keysym};
    if (keysym >= XK_Serbian_dje && keysym <= XK_Cyrillic_dzhe)
        return {keysym, keysym + 0x10};
    if (keysym >= XK_Serbian_DJE && keysym <= XK_Cyrillic_DZHE)
        return {keysym - 0x10, keysym};
    return {keysym, keysym};
}

bool IsKeypad(std::uint32_t keysym) {
    return keysym >= XK_KP_Space && keysym <= XK_KP_Equal;
}

// The character that `keysym` types, 0 for none.
std::uint32_t KeysymCharacter(std::uint32_t keysym) {
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return keysym; // Latin-1, as Unicode has it
    if (keysym >= FirstCyrillic && keysym <= XK_Cyrillic_HARDSIGN)
        return Cyrillic[keysym - FirstCyrillic];
    if (keysym >= 0x1000000 && keysym <= 0x110ffff)
        return keysym - 0x1000000; // a Unicode keysym
    return 0;
}

} // namespace

void KeyboardMap::Load(std::uint8_t firstKeycode, int perKeycode,
                       std::vector<std::uint32_t> keysyms, int perModifier,
                       const std::vector<std::uint8_t> &modifiers) {
    firstKeycode_ = firstKeycode;
    perKeycode_ = perKeycode;
    // The table must be in place before the loop below, which looks up modifier keycodes in it
    // through At.
    keysyms_ = std::move(keysyms);
    // Cleared so that a second Load keeps no bit from the earlier mapping.
    numLock_ = modeSwitch_ = 0;
    shiftLock_ = false;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const auto index =
                static_cast<std::size_t>(modifier) * static_cast<std::size_t>(perModifier) +
                static_cast<std::size_t>(i);
            if (index >= modifiers.size() || modifiers[index] == 0)
                continue;
            // Any column counts, so a modifier key is recognised even when its keysym is only on a
            // shifted level. Found under modifier 4, Num_Lock gives the bit 0x10.
            for (int column = 0; column < perKeycode_; ++column) {
                const std::uint32_t keysym = At(modifiers[index], column);
                if (keysym == XK_Num_Lock)
                    numLock_ |= 1U << modifier;
                else if (keysym == XK_Mode_switch)
                    modeSwitch_ |= 1U << modifier;
                else if (keysym == XK_Shift_Lock && modifier == LockMapIndex)
                    shiftLock_ = true;
            }
        }
    }
}

std::uint32_t KeyboardMap::At(std::uint8_t keycode, int column) const {
    // A keycode below the first would make the index wrap, and a column too far would read the
    // next keycode's keysyms.
    if (keycode < firstKeycode_ || column >= perKeycode_)
        return NoSymbol;
    const auto index =
        static_cast<std::size_t>(keycode - firstKeycode_) * static_cast<std::size_t>(perKeycode_) +
        static_cast<std::size_t>(column);
    return index < keysyms_.size() ? keysyms_[index] : NoSymbol;
}

std::uint32_t KeyboardMap::Keysym(std::uint8_t keycode, unsigned state) const {
    // The group's two keysyms: the second group's when Mode_switch is held and it has any.
    int group = (state & modeSwitch_) != 0 ? 1 : 0;
    if (group == 1 && At(keycode, 2) == NoSymbol && At(keycode, 3) == NoSymbol)
        group = 0;
    std::uint32_t first = At(keycode, 2 * group);
    std::uint32_t second = At(keycode, 2 * group + 1);
    // A key with one keysym serves both levels: a lone XK_A becomes a and A, while a lone Tab
    // stays Tab on both.
    if (second == NoSymbol) {
        const auto [lower, upper] = Cases(first);
        if (lower != upper)
            first = lower;
        second = upper;
    }
    const bool shift = (state & ShiftMask) != 0;
    const bool lock = (state & LockMask) != 0;
    // This comes before the plain Shift rules because Num Lock turns them round: a key with
    // KP_Home and KP_7 gives KP_7, and KP_Home with Shift.
    if ((state & numLock_) != 0 && IsKeypad(second))
        return shift || (lock && shiftLock_) ? first : second;
    if (!shift && !lock)
        return first;
    // Caps Lock raises letters only: a becomes A, but 1 stays 1 rather than turning into the
    // shifted sign.
    if (!shift && !shiftLock_)
        return Cases(first).second; // Caps Lock
    if (shift && lock && !shiftLock_)
        return Cases(second).second;
    return second;
}

std::string KeyText(std::uint32_t keysym) {
    const std::uint32_t c = KeysymCharacter(keysym);
    // A character that shows, in UTF-8: not a space, a control or a non-character.
    const bool shows = c > 0x20 && c != 0x7f && !(c >= 0x80 && c <= 0xa0) &&
                       !(c >= 0xd800 && c <= 0xdfff) && c <= 0x10ffff;
    // Also taken when c is 0, as for function keys, and for a space, which is told by name.
    if (!shows) {
        // The keysym's own name, from Xlib's table of them; a pure look-up.
        const char *name = keysym != NoSymbol ? XKeysymToString(keysym) : nullptr;
        return name != nullptr ? name : "";
    }
    std::string text;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes, the upper five bits and then the lower six: 0x44f gives 0xd1 0x8f.
        text += static_cast<char>(0xc0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xe0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    }
    return text;
}
