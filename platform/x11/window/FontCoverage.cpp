/*
 * Asks fontconfig twice: first for a count under no demand, which tells a system without fonts
 * from one whose fonts fall short, then for a count under the set of characters decoded from the
 * text.
 */
#include "FontCoverage.h"

#include <fontconfig/fontconfig.h>

namespace {

// How many installed fonts have every character of `characters`; all of them for none.
int CountFontsWith(const FcCharSet *characters) {
    FcPattern *pattern = FcPatternCreate();
    if (characters != nullptr)
        FcPatternAddCharSet(pattern, FC_CHARSET, characters);
    // With the family as the only listed object, FcFontList merges equal entries, so the count is
    // of families, not font files.
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
    const int count = fonts != nullptr ? fonts->nfont : 0;
    if (fonts != nullptr)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return count;
}

} // namespace

FontCoverage InstalledFontsCover(std::string_view utf8) {
    if (CountFontsWith(nullptr) == 0)
        return FontCoverage::NoFonts;
    FcCharSet *characters = FcCharSetCreate();
    const auto *text = reinterpret_cast<const FcChar8 *>(utf8.data());
    for (int at = 0, size = static_cast<int>(utf8.size()); at < size;) {
        FcChar32 character = 0;
        const int length = FcUtf8ToUcs4(text + at, &character, size - at);
        // Malformed or cut-off UTF-8 ends the scan; only the characters before it are checked.
        if (length <= 0)
            break;
        FcCharSetAddChar(characters, character);
        at += length;
    }
    const int covering = CountFontsWith(characters);
    FcCharSetDestroy(characters);
    return covering > 0 ? FontCoverage::Complete : FontCoverage::Lacking;
}
