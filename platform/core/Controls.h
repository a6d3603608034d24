// Controls: things with a place in a window, and the push button.
#pragma once

#include "Classes.h"
#include "GuiThread.h"
#include "LayoutProperties.h"
#include "Property.h"
#include "WinTypes.h"

#include <string>

// The system's own button that a TButton shows as; each system's side defines it.
class ButtonWidget;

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
    HWND handle_{};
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
    ButtonWidget &Widget() { return *widget_; }
    const ButtonWidget &Widget() const { return *widget_; }
    // Runs OnClick, when the button is enabled.
    void Click();

    // Keyboard focus, for the form's tab order: whether the button has it, and taking it when
    // the button can (enabled and shown).
    bool Focused() const;
    bool TakeFocus();

private:
    void ApplyEnabled(bool value);

    std::string caption_;
    ButtonWidget *widget_;
    HandedOverState enabled_;
};
