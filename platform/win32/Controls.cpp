// The push button's Windows half: the BUTTON control it shows as.
#include "Controls.h"

#include "ButtonWidget.h"
#include "WideText.h"

namespace {

// The system's own procedure of BUTTON controls, which ours passes everything else on to.
WNDPROC systemButtonProc = nullptr;

// A negative GetKeyState means the key is down, as of the message being handled. Proc ignores
// Enter while one of these is held.
bool ModifierHeld() {
    return GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
}

} // namespace

void ButtonWidget::Create(HWND parent, HFONT font) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    if (!enabled)
        style |= WS_DISABLED;
    // No control id is given, so the form's window tells buttons apart by the handle that comes
    // with BN_CLICKED.
    control = CreateWindowExW(0, L"BUTTON", Widen(button_.GetCaption()).c_str(), style,
                              button_.Left, button_.Top, button_.Width, button_.Height, parent,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    if (control == nullptr)
        return;
    // Set before the procedure is replaced, so that ButtonOf finds the widget from the first
    // message Proc gets.
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the API's way
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
    if (systemButtonProc == nullptr)
        systemButtonProc = previous;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// User data is read as a widget only once the procedure proves to be Proc; another window's could
// hold anything.
TButton *ButtonWidget::ButtonOf(HWND control) {
    if (control == nullptr || systemButtonProc == nullptr ||
        GetWindowLongPtrW(control, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&Proc))
        return nullptr;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the API's way
    auto *widget = reinterpret_cast<ButtonWidget *>(GetWindowLongPtrW(control, GWLP_USERDATA));
    return widget != nullptr ? &widget->button_ : nullptr;
}

LRESULT CALLBACK ButtonWidget::Proc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    // Holding Enter gives lParam 0x001C0001 on the press, then 0x401C0001 with bit 30 set, so only
    // the first clicks.
    const bool repeated = (lParam & (1 << 30)) != 0; // the key was already down
    switch (message) {
    case WM_KEYDOWN:
        // The form's window moves the focus on Tab, reading Shift for the direction.
        if (wParam == VK_TAB)
            return SendMessageW(GetParent(control), message, wParam, lParam);
        if (wParam == VK_RETURN) {
            if (!repeated && !ModifierHeld())
                if (TButton *button = ButtonOf(control))
                    button->Click();
            return 0;
        }
        break;
    case WM_CHAR:
        // TranslateMessage posts these characters even though the key press was dealt with above,
        // so they are dropped here.
        if (wParam == L'\t' || wParam == L'\r')
            return 0;
        break;
    default:
        break;
    }
    return CallWindowProcW(systemButtonProc, control, message, wParam, lParam);
}

TButton::TButton()
    : widget_(new ButtonWidget(*this)),
      enabled_(
          [](void *button, bool value) { static_cast<TButton *>(button)->ApplyEnabled(value); },
          this) {}

TButton::~TButton() {
    // The control goes before the widget, because messages sent during its destruction still reach
    // Proc, whose user data points there.
    if (widget_->control != nullptr)
        DestroyWindow(widget_->control);
    delete widget_;
}

void TButton::SetCaption(std::string value) {
    caption_ = std::move(value);
    if (widget_->control != nullptr)
        SetWindowTextW(widget_->control, Widen(caption_).c_str());
}

bool TButton::GetEnabled() const {
    return widget_->enabled;
}

// The flag is kept even without a control, and Create turns it into WS_DISABLED later.
void TButton::ApplyEnabled(bool value) {
    widget_->enabled = value;
    HWND control = widget_->control;
    if (control == nullptr)
        return;
    // A disabled button gives up the focus, and its window takes it.
    const bool hadFocus = !value && GetFocus() == control;
    EnableWindow(control, value ? TRUE : FALSE);
    if (hadFocus)
        SetFocus(GetParent(control));
}

bool TButton::Focused() const {
    return widget_->control != nullptr && GetFocus() == widget_->control;
}

bool TButton::TakeFocus() {
    HWND control = widget_->control;
    if (control == nullptr || !widget_->enabled || !IsWindowVisible(control))
        return false;
    SetFocus(control);
    // Asks again because SetFocus returns the previous holder, which does not tell whether the
    // focus arrived.
    return GetFocus() == control;
}
