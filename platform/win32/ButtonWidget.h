// The system's push button (a BUTTON control) a TButton shows as.
#pragma once

#include <windows.h>

class TButton;

// Made once the form's window exists; until then it keeps the button's state. Like Space, which
// the control takes by itself, Enter clicks the focused button: once, on the press, never again
// while the key is held. Tab it leaves to its window.
class ButtonWidget {
public:
    explicit ButtonWidget(TButton &button) : button_(button) {}

    // Makes the control in `parent`, at the button's place, with its caption, state and font.
    void Create(HWND parent, HFONT font);
    // The button a control of ours belongs to, or null.
    static TButton *ButtonOf(HWND control);

    HWND control = nullptr;
    bool enabled = true;

private:
    static LRESULT CALLBACK Proc(HWND control, UINT message, WPARAM wParam, LPARAM lParam);

    TButton &button_;
};
