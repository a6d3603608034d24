#include "Dialogs.h"
#include "MessageBoxFonts.h"

#include "Application.h"
#include "Colors.h"
#include "FontCoverage.h"
#include "FrameExtents.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/platform.H>

#include <algorithm>
#include <set>

namespace {

constexpr int Margin = 12;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 23;
constexpr int FontSize = 12;
constexpr int MinimumWidth = 180;
// The caption bar holds the window manager's icon and close button beside the title.
constexpr int CaptionBarExtras = 96;
constexpr int CaptionFontSize = 13;

// The OK button answers Enter and Esc as well as Space and clicks. A key already down as the box
// opens, the one that led to it say, closes it only when pressed anew, not as it repeats.
class OkButton : public Fl_Button {
public:
    OkButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h, "OK") {
        for (const int key : {FL_Enter, FL_KP_Enter, FL_Escape, static_cast<int>(' ')})
            if (Fl::event_key(key))
                held_.insert(key);
    }

    int handle(int event) override {
        const int key = Fl::event_key();
        if (event == FL_KEYUP)
            held_.erase(key);
        else if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && held_.count(key) != 0)
            return 1;
        if ((event == FL_KEYBOARD || event == FL_SHORTCUT) &&
            (key == FL_Enter || key == FL_KP_Enter || key == FL_Escape)) {
            do_callback();
            return 1;
        }
        return Fl_Button::handle(event);
    }

private:
    std::set<int> held_;
};

// What the window manager is to make of the box: a dialog of the main window, to be moved and
// closed, but not minimised, maximised or resized.
void MakeDialog(Window box) {
    Display *display = fl_display;
    if (Application->MainForm != nullptr && Application->MainForm->Handle != 0)
        XSetTransientForHint(display, box, Application->MainForm->Handle);
    const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, box, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&dialog), 1);
    // Motif's hints, as window managers read them: flags, functions, decorations, input mode,
    // status. What is allowed is listed, not what is left out, which not every window manager
    // reads.
    enum : long { Functions = 1, Decorations = 2 };
    enum : long { Move = 4, Close = 32 };
    enum : long { Border = 2, Title = 8, Menu = 16 };
    const long hints[5] = {Functions | Decorations, Move | Close, Border | Title | Menu, 0, 0};
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, box, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(hints), 5);
}

// The monitor the box belongs on: the one that holds most of the main window, as a message box
// goes on its owner's monitor; before there is a main window, the one that holds the pointer.
void OwnersMonitor(int &x, int &y, int &width, int &height) {
    const Fl_Window *owner = Application->MainForm != nullptr && Application->MainForm->Handle != 0
                                 ? fl_find(Application->MainForm->Handle)
                                 : nullptr;
    if (owner != nullptr)
        Fl::screen_xywh(x, y, width, height, owner->x(), owner->y(), owner->w(), owner->h());
    else
        Fl::screen_xywh(x, y, width, height);
}

} // namespace

void LoadMessageBoxFonts() {
    // Without a font, FLTK would end the program here.
    if (InstalledFontsCover("") == FontCoverage::NoFonts)
        return;
    fl_font(FL_HELVETICA, FontSize);
    fl_width("No THread");
    fl_font(FL_HELVETICA_BOLD, CaptionFontSize);
    fl_width(Application->Title.c_str());
}

void ShowMessage(const std::string &text) {
    int monitorX = 0, monitorY = 0, monitorW = 0, monitorH = 0;
    OwnersMonitor(monitorX, monitorY, monitorW, monitorH);

    // The text wraps at half the monitor's width.
    fl_font(FL_HELVETICA, FontSize);
    int textW = std::max(monitorW / 2 - 2 * Margin, 1), textH = 0;
    fl_measure(text.c_str(), textW, textH, 0);

    // Wide enough for the text and for the caption.
    fl_font(FL_HELVETICA_BOLD, CaptionFontSize);
    const int captionW = static_cast<int>(fl_width(Application->Title.c_str())) + CaptionBarExtras;
    const int width = std::max({std::max(textW, ButtonWidth) + 2 * Margin, captionW, MinimumWidth});
    const int height = Margin + textH + Margin + ButtonHeight + Margin;
    Fl_Window box(monitorX + (monitorW - width) / 2, monitorY + (monitorH - height) / 2, width,
                  height, Application->Title.c_str());
    Fl_Box message(Margin, Margin, std::max(textW, width - 2 * Margin), textH);
    message.copy_label(text.c_str());
    message.labelfont(FL_HELVETICA);
    message.labelsize(FontSize);
    message.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
    OkButton ok((width - ButtonWidth) / 2, height - Margin - ButtonHeight, ButtonWidth,
                ButtonHeight);
    ok.labelsize(FontSize);
    ok.callback([](Fl_Widget *, void *window) { static_cast<Fl_Window *>(window)->hide(); }, &box);
    box.callback([](Fl_Widget *window, void *) { window->hide(); });
    const Fl_Color faceColor = ToFlColor(clBtnFace);
    box.color(faceColor);
    ok.color(faceColor);
    box.end();
    box.set_modal();
    // Centred as a whole, frame included.
    FramedWindow framed(box, [&](const FrameExtents &frame) {
        const int outerW = width + frame.left + frame.right;
        const int outerH = height + frame.top + frame.bottom;
        return ClientRect{monitorX + (monitorW - outerW) / 2 + frame.left,
                          monitorY + (monitorH - outerH) / 2 + frame.top, width, height};
    });
    framed.Show(MakeDialog);
    ok.take_focus();
    while (box.shown())
        Fl::wait();
}
