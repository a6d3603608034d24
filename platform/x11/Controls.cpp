#include "Controls.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include <climits>

namespace {

// A push button that, like Space, also takes Enter as a click. Tab it leaves to its window.
class ButtonWidget : public Fl_Button {
public:
    explicit ButtonWidget(TButton &button) : Fl_Button(0, 0, 0, 0), button_(button) {}

    int handle(int event) override {
        if (event == FL_KEYBOARD && Fl::focus() == this) {
            const int key = Fl::event_key();
            if (key == FL_Tab)
                return 0;
            if ((key == FL_Enter || key == FL_KP_Enter) &&
                (Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META)) == 0) {
                button_.Click();
                return 1;
            }
        }
        return Fl_Button::handle(event);
    }

private:
    TButton &button_;
};

} // namespace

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

const LayoutSetters<TButton> &TButton::LayoutProperties() {
    using P = const LayoutProperty &;
    using B = const LayoutBindings &;
    static const LayoutSetters<TButton> setters = {
        {"Left", [](TButton &b, P p, B) { b.Left = CoordinateValue(p); }},
        {"Top", [](TButton &b, P p, B) { b.Top = CoordinateValue(p); }},
        {"Width", [](TButton &b, P p, B) { b.Width = SizeValue(p); }},
        {"Height", [](TButton &b, P p, B) { b.Height = SizeValue(p); }},
        {"Caption", [](TButton &b, P p, B) { b.Caption = TextValue(p); }},
        {"Enabled", [](TButton &b, P p, B) { b.Enabled = BooleanValue(p); }},
        {"TabOrder",
         [](TButton &b, P p, B) { b.TabOrder = static_cast<int>(IntegerValue(p, 0, SHRT_MAX)); }},
        {"OnClick",
         [](TButton &b, P p, B bindings) {
             if (!bindings.findHandler(IdentifierValue(p), b.OnClick))
                 RefuseProperty(p,
                                "no handler named '" + p.value.text + "' in " + bindings.className);
         }},
    };
    return setters;
}

void TButton::SetCaption(std::string value) {
    caption_ = std::move(value);
    widget_->copy_label(caption_.c_str());
}

bool TButton::GetEnabled() const {
    return widget_->active() != 0;
}

void TButton::SetEnabled(bool value) {
    enabled_.Set(value);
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

void TButton::Click() {
    if (OnClick && widget_->active())
        OnClick(this);
}
