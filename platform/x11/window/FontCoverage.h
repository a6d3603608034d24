// Whether the fonts installed can draw a text at all, as fontconfig knows them: FLTK draws its
// text with the fonts fontconfig finds.
#pragma once

#include <string_view>

enum class FontCoverage {
    Complete, // some installed font has every character of the text
    Lacking,  // fonts are installed, but none has every character
    NoFonts,  // no font is installed: no text can be drawn
};

FontCoverage InstalledFontsCover(std::string_view utf8);
