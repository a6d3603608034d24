/*
 * Fetches pixels from the X server with XGetImage, converts them to 0xRRGGBB through the visual's
 * channel masks or its colour map, and judges the result: which digits stand in a row of cells,
 * how dark or light a button is. Screen grabs all end in grabRoot, which clips to the screen;
 * window functions first translate client coordinates to root ones. Numbers are read by comparing
 * cells with glyph templates, either rendered once per Display and kept there, or learned from a
 * picture. Image does not check coordinates, so the callers here check bounds before they read.
 */
#include "Screen.h"

#include "Windows.h"
#include "XlibInternals.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace xharness {

using detail::ErrorTrap;
using detail::requireClient;

namespace {

// Where one colour channel sits in a pixel value, worked out from the visual's mask: 0xf800 gives
// shift 11 and 5 bits.
struct Channel {
    int shift = 0;
    int bits = 0;

    explicit Channel(unsigned long mask) {
        // An empty mask leaves bits at 0, which extract() reads as level 0. Going on would shift
        // by the full width of the type, which is undefined.
        if (mask == 0)
            return;
        shift = std::countr_zero(mask);
        bits = std::popcount(mask >> shift);
    }
    int extract(unsigned long pixel) const {
        if (bits == 0)
            return 0;
        unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
        // Wide channels lose their low bits (10 bits: 1023 >> 2 is 255); narrow ones are stretched
        // so that full stays full (5 bits: 31 gives 255, 16 gives 131).
        if (bits >= 8)
            return int(v >> (bits - 8));
        return int(v * 255 / ((1ul << bits) - 1));
    }
};

// Copies `img`, of a visual with a colour map, into `out` at (ox, oy), as 0xRRGGBB: each pixel
// is the colour the map holds for it.
void convertMappedImage(Display &d, XImage *img, Colormap colormap, Image &out, int ox, int oy) {
    // Keyed by pixel value, so each distinct value is asked for once, and a single XQueryColors
    // call covers the whole image instead of one round trip per pixel.
    std::map<unsigned long, uint32_t> colours;
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x)
            colours.emplace(XGetPixel(img, x, y), 0);
    std::vector<XColor> cells;
    cells.reserve(colours.size());
    for (const auto &[pixel, colour] : colours)
        cells.push_back(XColor{pixel, 0, 0, 0, 0, 0});
    XQueryColors(d, colormap, cells.data(), int(cells.size()));
    // XColor channels have 16 bits; the upper 8 are what 0xRRGGBB holds.
    for (const XColor &cell : cells)
        colours[cell.pixel] = rgb(cell.red >> 8, cell.green >> 8, cell.blue >> 8);
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x)
            out.setPixel(ox + x, oy + y, colours[XGetPixel(img, x, y)]);
}

// Copies `img` into `out` at (ox, oy), as 0xRRGGBB.
void convertImage(Display &d, XImage *img, Visual *visual, Colormap colormap, Image &out, int ox,
                  int oy) {
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        return convertMappedImage(d, img, colormap, out, ox, oy);
    Channel r(visual->red_mask), g(visual->green_mask), b(visual->blue_mask);
    for (int y = 0; y < img->height; ++y) {
        for (int x = 0; x < img->width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            out.setPixel(ox + x, oy + y, rgb(r.extract(p), g.extract(p), b.extract(p)));
        }
    }
}

// Rectangles that only touch have nothing in common: spans 0 to 10 and 10 to 20 give x0 = x1 = 10,
// hence an empty Rect.
Rect intersect(const Rect &a, const Rect &b) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Draws all ten digits in one string on an off-screen pixmap, reads it back and cuts it into
// cells, so the templates are exactly what this server renders. Throws when the font is missing,
// its digits do not fit equal cells, or a glyph comes back without ink.
detail::DigitTemplates renderDigits(Display &d) {
    XFontStruct *font = XLoadQueryFont(d, "fixed");
    if (!font)
        throw std::runtime_error("xharness: core font \"fixed\" is not available on " + d.name());
    detail::DigitTemplates t;
    t.cellWidth = XTextWidth(font, "0", 1);
    t.ascent = font->ascent;
    t.descent = font->descent;
    // Matching cell by cell needs every digit to keep its ink inside its own cell.
    for (char c = '0'; c <= '9'; ++c) {
        int direction = 0, ascent = 0, descent = 0;
        XCharStruct extents{};
        XTextExtents(font, &c, 1, &direction, &ascent, &descent, &extents);
        // A glyph reaching past its cell would leave ink in its neighbour's, and a cell's pixels
        // would then depend on which digit stands beside it.
        if (extents.width != t.cellWidth || extents.lbearing < 0 ||
            extents.rbearing > t.cellWidth || extents.ascent > t.ascent ||
            extents.descent > t.descent) {
            // Nothing else frees the font, so it has to go before the throw.
            XFreeFont(d, font);
            throw std::runtime_error(
                "xharness: digits of font \"fixed\" do not fit in equal cells");
        }
    }
    const int width = 10 * t.cellWidth;
    const int height = t.ascent + t.descent;
    Pixmap pixmap = XCreatePixmap(d, d.root(), unsigned(width), unsigned(height),
                                  unsigned(DefaultDepth(d.get(), d.screen())));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XSetFont(d, gc, font->fid);
    XSetForeground(d, gc, BlackPixel(d.get(), d.screen()));
    XSetBackground(d, gc, WhitePixel(d.get(), d.screen()));
    // ImageText paints the whole cell (ascent + descent high) in the background colour, so the
    // pixmap needs no clearing.
    XDrawImageString(d, pixmap, gc, 0, t.ascent, "0123456789", 10);
    // The server carries out one connection's requests in order, so the reply already contains the
    // drawing. The image is a copy on the client's side; the pixmap, context and font can be freed
    // before it is converted.
    XImage *img = XGetImage(d, pixmap, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
    XFreeFont(d, font);
    if (!img)
        throw std::runtime_error("xharness: cannot read back the digit glyphs");
    Image all(width, height);
    convertImage(d, img, DefaultVisual(d.get(), d.screen()), DefaultColormap(d.get(), d.screen()),
                 all, 0, 0);
    XDestroyImage(img);

    for (int digit = 0; digit < 10; ++digit) {
        Image &glyph = t.glyphs[digit];
        glyph = Image(t.cellWidth, height);
        bool ink = false;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < t.cellWidth; ++x) {
                // Cells lie side by side: with cells 6 wide, digit 3 covers columns 18 to 23.
                uint32_t p = all.pixel(digit * t.cellWidth + x, y);
                glyph.setPixel(x, y, p);
                ink = ink || p != 0xffffff;
            }
        }
        // A blank template would match any empty white cell, and blank space after a number would
        // be read as more digits.
        if (!ink)
            throw std::runtime_error("xharness: digit glyphs of font \"fixed\" came out blank");
    }
    return t;
}

// The whole cell must lie inside `image`; the callers see to that. A channel may differ by
// `tolerance` itself and still match: with 10, levels 0 and 10 are equal, 0 and 11 are not.
bool cellMatches(const Image &image, int x0, int y0, const Image &glyph, int tolerance) {
    for (int y = 0; y < glyph.height(); ++y) {
        for (int x = 0; x < glyph.width(); ++x) {
            uint32_t a = image.pixel(x0 + x, y0 + y);
            uint32_t b = glyph.pixel(x, y);
            if (a == b)
                continue;
            if (std::abs(red(a) - red(b)) > tolerance ||
                std::abs(green(a) - green(b)) > tolerance ||
                std::abs(blue(a) - blue(b)) > tolerance)
                return false;
        }
    }
    return true;
}

} // namespace

namespace detail {

// Rendered on first use and kept in the Display, whose member the returned reference points into.
// If rendering throws, nothing is stored and the next call tries again.
const DigitTemplates &digitTemplates(Display &d) {
    if (!d.digits_)
        d.digits_ = std::make_unique<DigitTemplates>(renderDigits(d));
    return *d.digits_;
}

} // namespace detail

bool Image::savePpm(const std::string &path) const {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width_, height_);
    std::vector<unsigned char> row(size_t(width_) * 3);
    bool ok = true;
    for (int y = 0; y < height_ && ok; ++y) {
        for (int x = 0; x < width_; ++x) {
            uint32_t p = pixel(x, y);
            row[size_t(x) * 3] = static_cast<unsigned char>(red(p));
            row[size_t(x) * 3 + 1] = static_cast<unsigned char>(green(p));
            row[size_t(x) * 3 + 2] = static_cast<unsigned char>(blue(p));
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // fclose comes first in the condition so that the file is closed even after a failed write. It
    // also flushes, so its own failure means the picture is incomplete.
    return std::fclose(f) == 0 && ok;
}

Image grabRoot(Display &d, Rect area, uint32_t outside) {
    if (area.empty())
        return {};
    Image out(area.width, area.height, outside);
    // XGetImage answers with an error when the rectangle reaches beyond the root window, so only
    // the visible part is asked for; the rest of `out` keeps the `outside` colour.
    Rect visible = intersect(area, screenRect(d));
    if (visible.empty())
        return out;
    XImage *img = nullptr;
    {
        ErrorTrap trap(d);
        img = XGetImage(d, d.root(), visible.x, visible.y, unsigned(visible.width),
                        unsigned(visible.height), AllPlanes, ZPixmap);
        // An image that comes with an error is not used, but it still has to be destroyed here.
        if (trap.failed() && img) {
            XDestroyImage(img);
            img = nullptr;
        }
    }
    if (!img)
        throw std::runtime_error("xharness: XGetImage on the root window failed");
    // The offset puts the visible part back in its place: for area.x = -5 the visible part starts
    // at 0 and lands in column 5.
    convertImage(d, img, DefaultVisual(d.get(), d.screen()), DefaultColormap(d.get(), d.screen()),
                 out, visible.x - area.x, visible.y - area.y);
    XDestroyImage(img);
    return out;
}

Image grabScreen(Display &d) {
    return grabRoot(d, screenRect(d));
}

Image grab(Display &d, ::Window w, Rect area) {
    Rect c = requireClient(d, w);
    return grabRoot(d, {c.x + area.x, c.y + area.y, area.width, area.height});
}

Image grabClient(Display &d, ::Window w) {
    Rect c = requireClient(d, w);
    return grabRoot(d, c);
}

Image grabWindowContents(Display &d, ::Window w) {
    const auto a = detail::attributes(d, w);
    if (!a)
        throw std::runtime_error("xharness: the window is gone");
    XImage *img = nullptr;
    {
        // The window can vanish or be unmapped after its attributes were read; the trap turns that
        // error into the exception below.
        ErrorTrap trap(d);
        img = XGetImage(d, w, 0, 0, unsigned(a->width), unsigned(a->height), AllPlanes, ZPixmap);
        if (trap.failed() && img) {
            XDestroyImage(img);
            img = nullptr;
        }
    }
    if (!img)
        throw std::runtime_error("xharness: XGetImage on the window failed");
    Image out(a->width, a->height);
    // The window's own visual and colour map are used, since they may differ from the screen's
    // defaults that grabRoot relies on.
    convertImage(d, img, a->visual, a->colormap, out, 0, 0);
    XDestroyImage(img);
    return out;
}

// ---- reading drawn numbers ------------------------------------------------------------------

CellMetrics digitCell(Display &d) {
    const auto &t = detail::digitTemplates(d);
    return {t.cellWidth, t.ascent, t.descent};
}

namespace {

// The digits in cells of `cellWidth` from (x, y) on, up to the first cell that is none of them.
std::string readCells(const Image &image, int x, int y, int cellWidth, int height,
                      const Image *glyphs, int tolerance) {
    std::string digits;
    if (x < 0 || y < 0 || cellWidth <= 0 || y + height > image.height())
        return digits;
    // Only whole cells are compared: from x = 10 in an image 65 wide, cells of 6 start at 10, 16
    // and so on up to 58, and the last column is left out.
    for (int cx = x; cx + cellWidth <= image.width(); cx += cellWidth) {
        int match = -1;
        // The lowest matching digit wins, which matters only when a tolerance lets several glyphs
        // match.
        for (int digit = 0; digit < 10 && match < 0; ++digit) {
            if (cellMatches(image, cx, y, glyphs[digit], tolerance))
                match = digit;
        }
        if (match < 0)
            break;
        digits.push_back(char('0' + match));
    }
    return digits;
}

} // namespace

std::string readNumber(Display &d, const Image &image, int x, int y, int tolerance) {
    const auto &t = detail::digitTemplates(d);
    return readCells(image, x, y, t.cellWidth, t.ascent + t.descent, t.glyphs, tolerance);
}

std::string readNumber(const Image &image, int x, int y, const DigitGlyphs &digits, int tolerance) {
    // readCells indexes glyphs 0 to 9 without checking, so an incomplete set reads as no number.
    if (digits.glyphs.size() != 10)
        return {};
    return readCells(image, x, y, digits.cellWidth, digits.height, digits.glyphs.data(), tolerance);
}

std::optional<DigitGlyphs> learnDigits(const Image &picture, int x, int y) {
    constexpr uint32_t White = 0xffffff, Black = 0x000000;
    // Tests only the right and bottom edges; the walks below only go that way, and negative
    // starting points are refused before the first call.
    auto inText = [&](int px, int py) {
        if (px >= picture.width() || py >= picture.height())
            return false;
        const uint32_t p = picture.pixel(px, py);
        return p == White || p == Black;
    };
    if (x < 0 || y < 0 || !inText(x, y))
        return std::nullopt;
    // The text's box: its top row and left column hold no ink, so both run white to its edges.
    int width = 0, height = 0;
    // Runs until the first pixel that is neither black nor white, which is why the background must
    // have another colour. A box 60 wide gives cells of 6; one of 63 is refused. The starting
    // pixel counts, so an accepted width is at least 10 and no cell is empty.
    while (inText(x + width, y))
        ++width;
    while (inText(x, y + height))
        ++height;
    if (width % 10 != 0)
        return std::nullopt;
    DigitGlyphs digits;
    digits.cellWidth = width / 10;
    digits.height = height;
    for (int digit = 0; digit < 10; ++digit) {
        Image glyph(digits.cellWidth, height);
        bool ink = false;
        for (int gy = 0; gy < height; ++gy)
            for (int gx = 0; gx < digits.cellWidth; ++gx) {
                const uint32_t p = picture.pixel(x + digit * digits.cellWidth + gx, y + gy);
                glyph.setPixel(gx, gy, p);
                ink = ink || p == Black;
            }
        // Refuses a plain white box, or one whose text leaves a cell empty.
        if (!ink)
            return std::nullopt;
        digits.glyphs.push_back(std::move(glyph));
    }
    return digits;
}

std::string readNumber(Display &d, ::Window w, int x, int y, int tolerance) {
    const auto &t = detail::digitTemplates(d);
    Rect c = requireClient(d, w);
    const int width = c.width - x;
    if (x < 0 || y < 0 || width < t.cellWidth || y + t.ascent + t.descent > c.height)
        return {};
    // Grabs only one line of text, from x to the right edge of the client area, so the number
    // starts at (0, 0) of the strip.
    Image strip = grab(d, w, {x, y, width, t.ascent + t.descent});
    return readNumber(d, strip, 0, 0, tolerance);
}

// ---- buttons --------------------------------------------------------------------------------

namespace {

// Darkest pixel (by its largest channel) of the image inside `area`.
uint32_t darkestPixel(const Image &img, Rect area) {
    uint32_t darkest = 0xffffff;
    // One above the highest level, so that even a white pixel replaces the starting value. On a
    // tie the first pixel, row by row, stays. Pure blue has level 255 and so counts as bright.
    int darkestLevel = 256;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const uint32_t p = img.pixel(x, y);
            const int level = std::max({red(p), green(p), blue(p)});
            if (level < darkestLevel) {
                darkestLevel = level;
                darkest = p;
            }
        }
    }
    return darkest;
}

// Takes the inset off both sides: 80x25 with inset 4 becomes 72x17. Throws instead of returning an
// empty area, in which the search would find no pixel and report white.
Rect insetBy(Rect area, int inset) {
    Rect inner{area.x + inset, area.y + inset, area.width - 2 * inset, area.height - 2 * inset};
    if (inner.empty())
        throw std::invalid_argument("xharness: nothing left of the area after the inset");
    return inner;
}

bool isDark(uint32_t p, int darkLimit) {
    return red(p) < darkLimit && green(p) < darkLimit && blue(p) < darkLimit;
}

} // namespace

uint32_t darkestPixel(Display &d, ::Window w, Rect area, int inset) {
    const Rect inner = insetBy(area, inset);
    return darkestPixel(grab(d, w, inner), {0, 0, inner.width, inner.height});
}

bool buttonLooksEnabled(Display &d, ::Window w, Rect button, int inset, int darkLimit) {
    return isDark(darkestPixel(d, w, button, inset), darkLimit);
}

bool buttonLooksDrawnEnabled(Display &d, ::Window w, Rect button, int inset, int darkLimit) {
    const Rect inner = insetBy(button, inset);
    // The whole button is grabbed, frame included, and both tests use this one picture; two grabs
    // could show it before and after a redraw. Light pixels are looked for everywhere, the dark
    // label only inside the inset.
    const Image img = grab(d, w, button);
    const auto &pixels = img.pixels();
    const bool light = std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) {
        return red(p) > 200 && green(p) > 200 && blue(p) > 200;
    });
    return light && isDark(darkestPixel(img, {inset, inset, inner.width, inner.height}), darkLimit);
}

} // namespace xharness
