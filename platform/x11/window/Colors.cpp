#include "Colors.h"

#include <FL/Fl.H>

#include <map>

Fl_Color ToFlColor(TColor color) {
    // FLTK draws a colour given as red, green and blue, on a screen whose visual has a colour
    // map (8 bits), in the nearest colour of a cube of its own: the button face's light grey
    // comes out white, and colours near each other share one. A colour in one of FLTK's own
    // slots is allocated as it is, and draws the same as red, green and blue on any other screen.
    static std::map<std::uint32_t, Fl_Color> slots;
    const std::uint32_t rgb = ColorToRgb(color);
    const auto red = static_cast<uchar>(rgb >> 16), green = static_cast<uchar>(rgb >> 8),
               blue = static_cast<uchar>(rgb);
    if (const auto slot = slots.find(rgb); slot != slots.end())
        return slot->second;
    const auto next = static_cast<Fl_Color>(FL_FREE_COLOR + slots.size());
    if (next >= FL_GRAY_RAMP)
        return fl_rgb_color(red, green, blue);
    Fl::set_color(next, red, green, blue);
    slots.emplace(rgb, next);
    return next;
}
