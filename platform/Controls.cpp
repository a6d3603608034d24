/*
 * Backs TButton with an FLTK push button, so that mouse clicks, Space and Enter all end in Click,
 * which calls OnClick only while the widget is active. The widget itself holds the enabled state:
 * SetEnabled passes the new value to enabled_, whose callback runs ApplyEnabled, and GetEnabled
 * reads the widget back.
 */
#include "Controls.h"

#include "Forms.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>

namespace {

// A push button that, like Space, also takes Enter as a click, and moves the focus on Tab in the
// form's tab order.
class ButtonWidget : public Fl_Button {
public:
    ButtonWidget(TForm &form, TButton &button)
        : Fl_Button(0, 0, 0, 0), form_(form), button_(button) {}

    int handle(int event) override {
        if (event == FL_KEYBOARD && Fl::focus() == this) {
            const int key = Fl::event_key();
            if (key == FL_Tab) {
                form_.FocusNext((Fl::event_state() & FL_SHIFT) == 0);
                return 1;
            }
            // Enter with Shift, Ctrl, Alt or Meta held is no click and falls through to FLTK's own
            // handling.
            if ((key == FL_Enter || key == FL_KP_Enter) &&
                (Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META)) == 0) {
                button_.Click();
                return 1;
            }
        }
        return Fl_Button::handle(event);
    }

private:
    TForm &form_;
    TButton &button_;
};

} // namespace

TButton::TButton(TForm &Owner)
    : owner_(Owner), widget_(new ButtonWidget(Owner, *this)),
      enabled_(
          [](void *button, bool value) { static_cast<TButton *>(button)->ApplyEnabled(value); },
          this) {
    widget_->callback([](Fl_Widget *, void *button) { static_cast<TButton *>(button)->Click(); },
                      this);
}

// The test reads the widget, so a button must be destroyed before the window that holds its
// widget.
TButton::~TButton() {
    if (widget_->parent() == nullptr)
        delete widget_; // otherwise the form's window owns it
}

void TButton::SetCaption(std::string Value) {
    caption_ = std::move(Value);
    widget_->copy_label(caption_.c_str());
}

bool TButton::GetEnabled() const {
    return widget_->active() != 0;
}

void TButton::SetEnabled(bool Value) {
    enabled_.Set(Value);
}

void TButton::ApplyEnabled(bool Value) {
    if (Value) {
        widget_->activate();
        return;
    }
    // Read before deactivate(), which makes FLTK take the focus away from the widget.
    const bool hadFocus = Fl::focus() == widget_;
    widget_->deactivate();
    if (hadFocus)
        owner_.FocusWindow();
}

void TButton::Click() {
    if (OnClick && widget_->active())
        OnClick(this);
}
