// The FLTK widget a TButton shows as.
#pragma once

#include <FL/Fl_Button.H>

class TButton;

// A push button that takes keys as the desktop's buttons do: Space pushes it in and clicks it when
// released, Enter clicks it at once, and a key held down clicks once, however long it repeats.
// Tab it leaves to its window.
class ButtonWidget : public Fl_Button {
public:
    explicit ButtonWidget(TButton &button);

    int handle(int event) override;

private:
    int HandleClickKey(int event);

    TButton &button_;
    // Space or Enter while it is down, pressed with the focus here; 0 for none.
    int heldKey_ = 0;
};
