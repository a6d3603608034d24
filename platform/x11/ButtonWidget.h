// The FLTK widget a TButton shows as.
#pragma once

#include <FL/Fl_Button.H>

class TButton;

// A push button that, like Space, also takes Enter as a click. Tab it leaves to its window.
class ButtonWidget : public Fl_Button {
public:
    explicit ButtonWidget(TButton &button);

    int handle(int event) override;

private:
    TButton &button_;
};
