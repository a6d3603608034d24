// The FLTK window a TForm shows as, and its client area.
#pragma once

#include "FrameExtents.h"

#include <FL/Fl_Scroll.H>
#include <FL/Fl_Window.H>

#include <functional>
#include <memory>

class TForm;

// The client area scrolls; keys it leaves to the window, Tab among them.
class ClientArea : public Fl_Scroll {
public:
    ClientArea();

    int handle(int event) override;
    // What of it the scroll bars leave in view, in the window's coordinates.
    void InView(int &x, int &y, int &width, int &height);
};

// The form's top-level window: passes close requests to the form (but not Escape, which closes
// FLTK windows by default) and keeps keyboard focus on the form's terms. Tab reaches it from
// whichever button has the focus, as FLTK hands a key a widget leaves to the widget's parents.
class FormWindow : public Fl_Window {
public:
    explicit FormWindow(TForm &form);

    // The scrolling client area that holds the buttons.
    ClientArea *clientArea = nullptr;
    std::unique_ptr<FramedWindow> framed;
    // The FLTK font slot the form's font is set in.
    const Fl_Font font = FL_FREE_FONT;
    // Whether any font is installed. Without one, FLTK ends the program as soon as it is asked to
    // measure or draw text, so the captions are left out.
    bool fontsInstalled = true;

    // Called once, right after the window has drawn itself for the first time.
    std::function<void()> onFirstDrawn;

    int handle(int event) override;
    void draw() override;

private:
    TForm &form_;
    bool activated_ = false;
    // The window itself, not a button, held the keyboard focus when it last moved.
    bool heldFocus_ = false;
};
