// The push button's FLTK half: the widget it shows as.
#include "Controls.h"

#include "ButtonWidget.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

ButtonWidget::ButtonWidget(TButton &button) : Fl_Button(0, 0, 0, 0), button_(button) {
    // A caption stays inside its button's frame, even drawn in a font without its letters, whose
    // stand-ins may be wider (pango draws each missing letter as a box of its code). Without
    // FL_ALIGN_INSIDE, FLTK would take a clipped caption for one outside the button, and a
    // button that changes state would have the window redraw around it, numbers and all.
    align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
}

int ButtonWidget::handle(int event) {
    switch (event) {
    case FL_KEYBOARD:
        if (Fl::focus() == this && Fl::event_key() == FL_Tab)
            return 0;
        [[fallthrough]];
    case FL_KEYUP:
        if (HandleClickKey(event))
            return 1;
        break;
    case FL_UNFOCUS:
        // Focus gone with Space down: pushed in no more, and no click.
        heldKey_ = 0;
        value(0);
        break;
    case FL_FOCUS:
    case FL_DEACTIVATE:
        // A key pressed here before is no longer held here: a button that disabled itself on
        // Enter may not hear of the focus leaving it, nor get the key's release, and the next
        // Enter once it has the focus again is a new press, not the old one repeating.
        heldKey_ = 0;
        break;
    default:
        break;
    }
    return Fl_Button::handle(event);
}

int ButtonWidget::HandleClickKey(int event) {
    const int key = Fl::event_key() == FL_KP_Enter ? FL_Enter : Fl::event_key();
    if (event == FL_KEYUP) {
        if (key != heldKey_)
            return 0;
        heldKey_ = 0;
        if (key == ' ' && value()) {
            value(0);
            button_.Click();
        }
        return 1;
    }
    if (Fl::focus() != this || (key != ' ' && key != FL_Enter) ||
        (Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META)) != 0)
        return 0;
    // The same key again before its release is the key repeating.
    if (key == heldKey_)
        return 1;
    heldKey_ = key;
    if (key == ' ')
        value(1);
    else
        button_.Click();
    return 1;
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
    widget_->deactivate();
    if (hadFocus && widget_->window() != nullptr)
        Fl::focus(widget_->window());
}

bool TButton::Focused() const {
    return Fl::focus() == widget_;
}

bool TButton::TakeFocus() {
    return widget_->active_r() && widget_->visible_r() && widget_->take_focus();
}
