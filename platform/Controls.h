// Components and controls: the object model forms and their buttons are built from.
#pragma once

#include "GuiThread.h"
#include "Property.h"
#include "WinTypes.h"

#include <functional>
#include <string>

class Fl_Button;
class TForm;

class TObject {
public:
    TObject() = default;
    TObject(const TObject &) = delete;
    TObject &operator=(const TObject &) = delete;
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject *Sender)>;

class TComponent : public TObject {
public:
    std::string Name;
};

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
    explicit TButton(TForm &Owner);
    ~TButton() override;

    std::string GetCaption() const { return caption_; }
    void SetCaption(std::string Value);
    bool GetEnabled() const;
    void SetEnabled(bool Value);

    TProperty<TButton, std::string, &TButton::GetCaption, &TButton::SetCaption> Caption{this};
    TProperty<TButton, bool, &TButton::GetEnabled, &TButton::SetEnabled> Enabled{this};
    int TabOrder = 0;
    TNotifyEvent OnClick;

    // The form builds the button's widget once its layout is read.
    Fl_Button &Widget() { return *widget_; }
    void Click();

private:
    void ApplyEnabled(bool Value);

    TForm &owner_;
    std::string caption_;
    Fl_Button *widget_;
    HandedOverState enabled_;
};
