/*
 * Shows a modal message box and returns only once it is closed. The text is measured first,
 * because its wrapped size decides the window's size and the places of the text and the button.
 * The OK button and the window's close box both just hide the window, which ends the nested event
 * loop. Application must exist by then, as its title becomes the caption.
 */
#include "Dialogs.h"

#include "Application.h"
#include "FrameExtents.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace {

constexpr int Margin = 12;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 23;
constexpr int FontSize = 12;
// Wide enough for the caption bar to show the title.
constexpr int MinimumWidth = 180;

// The OK button answers Enter and Esc as well as Space and clicks.
class OkButton : public Fl_Button {
public:
    OkButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h, "OK") {}

    // FL_SHORTCUT is taken too, so the keys work even when the button does not have the focus.
    int handle(int event) override {
        if ((event == FL_KEYBOARD || event == FL_SHORTCUT) &&
            (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter ||
             Fl::event_key() == FL_Escape)) {
            do_callback();
            return 1;
        }
        return Fl_Button::handle(event);
    }
};

} // namespace

void ShowMessage(const std::string &Text) {
    int screenX = 0, screenY = 0, screenW = 0, screenH = 0;
    Fl::screen_xywh(screenX, screenY, screenW, screenH);

    // The text wraps at half the screen's width.
    fl_font(FL_HELVETICA, FontSize);
    // fl_measure takes the wrapping width in textW and replaces it with the width used. A width of
    // 0 would turn wrapping off, hence the floor of 1. On a screen 1920 wide the limit is 960 - 24
    // = 936.
    int textW = std::max(screenW / 2 - 2 * Margin, 1), textH = 0;
    fl_measure(Text.c_str(), textW, textH, 0);

    // Text 100 wide needs 100 + 24 = 124, so the minimum of 180 applies.
    const int width = std::max(std::max(textW, ButtonWidth) + 2 * Margin, MinimumWidth);
    const int height = Margin + textH + Margin + ButtonHeight + Margin;
    // Declared before its widgets, so they are destroyed first and take themselves out of it; a
    // window still holding them would try to delete them.
    Fl_Window box(screenX + (screenW - width) / 2, screenY + (screenH - height) / 2, width, height,
                  Application->Title.c_str());
    Fl_Box message(Margin, Margin, std::max(textW, width - 2 * Margin), textH);
    message.copy_label(Text.c_str());
    message.labelfont(FL_HELVETICA);
    message.labelsize(FontSize);
    message.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
    OkButton ok((width - ButtonWidth) / 2, height - Margin - ButtonHeight, ButtonWidth,
                ButtonHeight);
    ok.labelsize(FontSize);
    ok.callback([](Fl_Widget *, void *window) { static_cast<Fl_Window *>(window)->hide(); }, &box);
    box.callback([](Fl_Widget *window, void *) { window->hide(); });
    const std::uint32_t face = ColorToRgb(clBtnFace);
    const Fl_Color faceColor = fl_rgb_color(
        static_cast<uchar>(face >> 16), static_cast<uchar>(face >> 8), static_cast<uchar>(face));
    box.color(faceColor);
    ok.color(faceColor);
    box.end();
    box.set_modal();
    // Centred as a whole, frame included.
    FramedWindow framed(box, [&](const FrameExtents &frame) {
        // With a box 180 wide, a screen 1920 wide starting at 0 and side frames of 4, outerW is
        // 188 and the client area starts at 866 + 4 = 870.
        const int outerW = width + frame.left + frame.right;
        const int outerH = height + frame.top + frame.bottom;
        return ClientRect{screenX + (screenW - outerW) / 2 + frame.left,
                          screenY + (screenH - outerH) / 2 + frame.top, width, height};
    });
    framed.Show();
    ok.take_focus();
    while (box.shown())
        Fl::wait();
}
