// The application icon: the images the program carries, read from their XPM sources, and those a
// window offers the desktop.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace e2e {

// An image's pixels as 0xAARRGGBB, row by row; every transparent pixel is 0.
using IconPixels = std::vector<std::uint32_t>;

// The images of resources/mainicon-*.xpm, by their side's length.
std::map<int, IconPixels> CarriedIconImages();

// The square images a window's _NET_WM_ICON holds, by their side's length.
std::map<int, IconPixels> OfferedIconImages(const std::vector<unsigned long> &property);

} // namespace e2e
