// The screen as a person sees it, read back with XGetImage: pictures of windows, the numbers the
// program draws in the core font "fixed", and how its buttons look.
#pragma once

#include "Display.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xharness {

// Pixels as 0xRRGGBB.
class Image {
public:
    Image() = default;
    Image(int width, int height, uint32_t fill = 0)
        : width_(width), height_(height), pixels_(size_t(width) * size_t(height), fill) {}

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return pixels_.empty(); }
    uint32_t pixel(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
    void setPixel(int x, int y, uint32_t rgb) {
        pixels_[size_t(y) * size_t(width_) + size_t(x)] = rgb;
    }
    const std::vector<uint32_t> &pixels() const { return pixels_; }

    // Binary PPM (P6), handy when a test fails: `convert a.ppm a.png`.
    bool savePpm(const std::string &path) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
};

constexpr int red(uint32_t rgb) {
    return int((rgb >> 16) & 0xff);
}
constexpr int green(uint32_t rgb) {
    return int((rgb >> 8) & 0xff);
}
constexpr int blue(uint32_t rgb) {
    return int(rgb & 0xff);
}
constexpr uint32_t rgb(int r, int g, int b) {
    return (uint32_t(r & 0xff) << 16) | (uint32_t(g & 0xff) << 8) | uint32_t(b & 0xff);
}

// What is on screen in `area` (root coordinates). Parts outside the screen read as `outside`.
Image grabRoot(Display &d, Rect area, uint32_t outside = 0);

// Whole screen.
Image grabScreen(Display &d);

// What is on screen over `area`, given in client coordinates of `w`. Whatever covers the
// window (another window, a menu) is what gets read: this is the user's view.
Image grab(Display &d, Window w, Rect area);

// Same, for the whole client area of `w`.
Image grabClient(Display &d, Window w);

// What the window itself holds, whatever covers it; for a server whose root window shows no
// other windows, as a rootless Xwayland's does not.
Image grabWindowContents(Display &d, Window w);

// ---- reading drawn numbers ------------------------------------------------------------------

// Cell metrics of the core font "fixed" (6x13 with ascent 11, descent 2 on Xvfb).
struct CellMetrics {
    int width = 0;
    int ascent = 0;
    int descent = 0;
    int height() const { return ascent + descent; }
};

CellMetrics digitCell(Display &d);

// Reads the decimal number drawn with the core font "fixed" (ImageText, black on white) whose
// first character cell has its top-left corner at (x, y) in client coordinates of `w`. Cells
// are compared pixel for pixel with the glyphs the server renders for '0'..'9'; reading stops at
// the first cell that is not exactly a digit. Returns "" when the first cell holds no digit.
// `tolerance` allows that much difference per colour channel (0: exact).
std::string readNumber(Display &d, Window w, int x = 10, int y = 10, int tolerance = 0);

// The same, on an image already grabbed (x, y relative to the image).
std::string readNumber(Display &d, const Image &image, int x, int y, int tolerance = 0);

// Digits of another font, learned from the screen: each glyph in a cell of the same width, black
// on white.
struct DigitGlyphs {
    int cellWidth = 0;
    int height = 0;
    std::vector<Image> glyphs; // '0' to '9'
};

// Learns them from a picture of "0123456789" drawn in one piece, black on opaque white, with its
// top-left corner at (x, y), on a background of another colour. Returns nothing when the text's
// box cannot be found there or does not split into ten equal cells.
std::optional<DigitGlyphs> learnDigits(const Image &picture, int x, int y);

// Reads the number drawn in that font at (x, y) of the image, as readNumber() above does.
std::string readNumber(const Image &image, int x, int y, const DigitGlyphs &digits,
                       int tolerance = 0);

// ---- buttons --------------------------------------------------------------------------------

// Darkest pixel (by its largest channel) inside `area` shrunk by `inset` on every side.
uint32_t darkestPixel(Display &d, Window w, Rect area, int inset = 4);

// A button's label is drawn near-black when enabled and grey when disabled: the button looks
// enabled when the darkest pixel inside its frame has every channel below `darkLimit`.
bool buttonLooksEnabled(Display &d, Window w, Rect button, int inset = 4, int darkLimit = 60);

// The same, and the button is drawn at all: its face shows light pixels. A window that has not
// drawn itself yet shows black, which a label alone would pass for. One grab.
bool buttonLooksDrawnEnabled(Display &d, Window w, Rect button, int inset = 4, int darkLimit = 60);

} // namespace xharness
