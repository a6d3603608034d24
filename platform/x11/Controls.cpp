// The push button's FLTK half: the widget it shows as.
#include "Controls.h"

#include "ButtonWidget.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

// Ties a button object to the FLTK widget it shows as. Space and the mouse reach Click() through
// the widget's callback, plain Enter through handle(). Enabled state and focus are read back from
// the widget.
ButtonWidget::ButtonWidget(TButton &button) : Fl_Button(0, 0, 0, 0), button_(button) {}

int ButtonWidget::handle(int event) {
    if (event == FL_KEYBOARD && Fl::focus() == this) {
        const int key = Fl::event_key();
        if (key == FL_Tab)
            return 0;
        // Enter with a modifier held goes on to Fl_Button instead.
        if ((key == FL_Enter || key == FL_KP_Enter) &&
            (Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META)) == 0) {
            button_.Click();
            return 1;
        }
    }
    return Fl_Button::handle(event);
}

TButton::TButton()
    : widget_(new ButtonWidget(*this)),
      enabled_(
          [](void *button, bool value) { static_cast<TButton *>(button)->ApplyEnabled(value); },
          this) {
    widget_->callback([](Fl_Widget *, void *button) { static_cast<TButton *>(button)->Click(); },
                      this);
}

TButton::~TButton() {
    // The widget has no parent until the form's Arrange() adds it to the client area.
    if (widget_->parent() == nullptr)
        delete widget_; // otherwise the form's window owns it
}

void TButton::SetCaption(std::string value) {
    caption_ = std::move(value);
    widget_->copy_label(caption_.c_str());
}

bool TButton::GetEnabled() const {
    return widget_->active() != 0;
}

void TButton::ApplyEnabled(bool value) {
    if (value) {
        widget_->activate();
        return;
    }
    // A disabled button gives up the focus, and its window takes it.
    const bool hadFocus = Fl::focus() == widget_;
    // FLTK takes the focus from a widget it deactivates, so hadFocus must be read first.
    widget_->deactivate();
    if (hadFocus && widget_->window() != nullptr)
        Fl::focus(widget_->window());
}

bool TButton::Focused() const {
    return Fl::focus() == widget_;
}

bool TButton::TakeFocus() {
    // active_r() and visible_r() also ask the parents, while GetEnabled() reads the widget's own
    // flag alone.
    return widget_->active_r() && widget_->visible_r() && widget_->take_focus();
}
