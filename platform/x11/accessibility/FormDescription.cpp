/*
 * Copies the form's state out of the FLTK widgets into plain values that can be compared and read
 * without touching a widget. The window's place and focus come first, then the part in view, which
 * decides with the window's own state whether each button counts as showing.
 */
#include "FormDescription.h"

#include "Forms.h"
#include "window/ButtonWidget.h"
#include "window/FormWindow.h"

#include <FL/Fl.H>
#include <FL/x.H>

namespace {

// Boxes that only touch do not overlap: with one at x 0, 10 wide, and the other at x 10, the test
// 10 < 0 + 10 fails.
bool Overlap(const PixelBox &a, const PixelBox &b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

} // namespace

void DescribeForm(const TForm &form, FormDescription &description) {
    FormWindow &window = form.Window();
    description.caption = form.Caption;
    description.window = window.shown() ? fl_xid(&window) : 0;
    description.showing = window.shown() && window.visible();
    description.client = {window.x(), window.y(), window.w(), window.h()};
    const FrameExtents frame = window.framed ? window.framed->Frame() : FrameExtents{};
    // The window at x 100, 300 wide, with borders of 4 gives x 96 and width 308.
    description.outer = {window.x() - frame.left, window.y() - frame.top,
                         window.w() + frame.left + frame.right,
                         window.h() + frame.top + frame.bottom};
    const Fl_Widget *focus = Fl::focus();
    // The window needs a test of its own, since window() gives a widget's parent window, not
    // itself.
    description.active = focus != nullptr && (focus == &window || focus->window() == &window);
    description.focused = focus == &window;

    // What of the client area the scroll bars leave in view.
    PixelBox inView;
    window.clientArea->InView(inView.x, inView.y, inView.width, inView.height);
    const auto &buttons = form.Buttons();
    description.buttons.resize(buttons.size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const TButton &button = *buttons[i];
        const ButtonWidget &widget = button.Widget();
        FormDescription::Button &described = description.buttons[i];
        described.caption = button.GetCaption();
        described.place = {widget.x(), widget.y(), widget.w(), widget.h()};
        described.enabled = widget.active_r() != 0;
        described.focused = focus == &widget;
        described.showing =
            description.showing && widget.visible_r() != 0 && Overlap(described.place, inView);
    }
}
