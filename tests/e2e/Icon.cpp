/*
 * Builds maps from an icon's side length to its ARGB pixels, row by row: one from the XPM images
 * compiled in here, one from a property's array of numbers. Both write a fully transparent pixel
 * as 0, so the two maps can be compared directly.
 */
#include "Icon.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace e2e {

namespace {

#include "mainicon-16.xpm"
#include "mainicon-32.xpm"
#include "mainicon-48.xpm"

// The pixels of XPM data with one character a pixel and colours "#RRGGBB" or "None".
IconPixels XpmPixels(const char *const *xpm) {
    int width = 0, height = 0, colours = 0;
    std::sscanf(xpm[0], "%d %d %d", &width, &height, &colours);
    std::map<char, std::uint32_t> palette;
    for (int i = 1; i <= colours; ++i) {
        const std::string_view entry = xpm[i];
        const auto hash = entry.find('#');
        // "#102030" becomes the opaque 0xFF102030; an entry without '#' becomes 0.
        palette[entry[0]] =
            hash == std::string_view::npos
                ? 0
                : 0xFF000000 | static_cast<std::uint32_t>(
                                   std::stoul(std::string(entry.substr(hash + 1)), nullptr, 16));
    }
    IconPixels pixels;
    // The rows follow the header and the palette: with 3 colours, row 0 is xpm[4]. A character
    // missing from the palette makes at() throw.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(palette.at(xpm[1 + colours + y][x]));
    return pixels;
}

} // namespace

std::map<int, IconPixels> CarriedIconImages() {
    return {{16, XpmPixels(mainicon_16_xpm)},
            {32, XpmPixels(mainicon_32_xpm)},
            {48, XpmPixels(mainicon_48_xpm)}};
}

std::map<int, IconPixels> OfferedIconImages(const std::vector<unsigned long> &property) {
    std::map<int, IconPixels> images;
    // Each image is its width, its height, then its pixels: a 16 by 16 one takes 258 elements.
    for (std::size_t at = 0; at + 2 <= property.size();) {
        const auto width = property[at], height = property[at + 1];
        const std::size_t count = width * height;
        // An image cut short ends the reading; those before it are kept.
        if (at + 2 + count > property.size())
            break;
        if (width == height) {
            IconPixels pixels;
            for (std::size_t i = 0; i < count; ++i) {
                const auto argb = static_cast<std::uint32_t>(property[at + 2 + i]);
                pixels.push_back(argb >> 24 == 0 ? 0 : argb);
            }
            // A later image of the same size replaces the earlier one.
            images[static_cast<int>(width)] = pixels;
        }
        at += 2 + count;
    }
    return images;
}

} // namespace e2e
