// What a key is, by the core protocol's rules: the keysym a keycode stands for with the modifiers
// held (Shift, Caps Lock or Shift Lock, Num Lock on the keypad, Mode_switch for the second
// group), and the text a toolkit hands a screen reader for it: the character it types, or its
// name ("Tab", "KP_Enter", "Insert") when it types none that can be seen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KeyboardMap {
public:
    // The server's keyboard mapping (GetKeyboardMapping from `firstKeycode`, `perKeycode` keysyms
    // for each keycode) and modifier mapping (GetModifierMapping: eight modifiers, `perModifier`
    // keycodes each, 0 where none).
    void Load(std::uint8_t firstKeycode, int perKeycode, std::vector<std::uint32_t> keysyms,
              int perModifier, const std::vector<std::uint8_t> &modifiers);

    // The keysym that `keycode` stands for with the modifiers in `state`; 0 for none.
    std::uint32_t Keysym(std::uint8_t keycode, unsigned state) const;

private:
    std::uint32_t At(std::uint8_t keycode, int column) const;

    std::uint8_t firstKeycode_ = 8;
    int perKeycode_ = 0;
    std::vector<std::uint32_t> keysyms_;
    unsigned numLock_ = 0;    // the modifier bits that Num_Lock is on
    unsigned modeSwitch_ = 0; // and Mode_switch
    bool shiftLock_ = false;  // Lock is Shift Lock, not Caps Lock
};

// What a screen reader is told the key is: the character it types in UTF-8, when it can be seen,
// or else its name.
std::string KeyText(std::uint32_t keysym);
