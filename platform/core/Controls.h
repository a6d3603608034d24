// Controls: things with a place in a window, and the push button.
#pragma once

#include "Classes.h"
#include "GuiThread.h"
#include "LayoutProperties.h"
#include "Property.h"
#include "WinTypes.h"

#include <string>

class Fl_Button;

// A control with its place inside its parent's client area, in pixels.
class TControl : public TComponent {
public:
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

class TWinControl : public TControl {
public:
    HWND GetHandle() const { return handle_; }
    // The control's window, once it is shown.
    TReadOnlyProperty<TWinControl, HWND, &TWinControl::GetHandle> Handle{this};

protected:
    // Set on the GUI thread when the window is created, before any other thread can ask.
    HWND handle_ = 0;
};

// A push button. Its state may be changed from any thread: a change made elsewhere is handed to
// the GUI thread and takes effect there.
class TButton : public TWinControl {
public:
    TButton();
    ~TButton() override;

    std::string GetCaption() const { return caption_; }
    void SetCaption(std::string value);
    bool GetEnabled() const;
    void SetEnabled(bool value);

    TProperty<TButton, std::string, &TButton::GetCaption, &TButton::SetCaption> Caption{this};
    TProperty<TButton, bool, &TButton::GetEnabled, &TButton::SetEnabled> Enabled{this};
    int TabOrder = 0;
    TNotifyEvent OnClick;

    // The properties a stored layout may give a button.
    static const LayoutSetters<TButton> &LayoutProperties();

    // The form places the button's widget in its window.
    Fl_Button &Widget() { return *widget_; }
    void Click();

private:
    void ApplyEnabled(bool value);

    std::string caption_;
    Fl_Button *widget_;
    HandedOverState enabled_;
};
