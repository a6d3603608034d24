// The form's Windows half: the top-level window it shows as, which holds the buttons, scrolls
// them when it is too small for them, and keeps the keyboard focus on the form's terms.
#include "Forms.h"

#include "ButtonWidget.h"
#include "WideText.h"
#include "accessibility/Accessibility.h"

#include <algorithm>

namespace {

constexpr wchar_t WindowClassName[] = L"TForm";

// The colour as the system gives it: its own for the system colours.
COLORREF SystemColor(TColor color) {
    if ((color & clSystemColor) != 0)
        return GetSysColor(static_cast<int>(color & 0xFF));
    return color; // both 0x00BBGGRR
}

// Whether `codePage` is one of the system's single-byte code pages and has every character of
// `text`.
bool SingleByteCodePageHas(UINT codePage, const std::wstring &text) {
    CPINFO info{};
    if (GetCPInfo(codePage, &info) == FALSE || info.MaxCharSize != 1)
        return false;
    BOOL lost = FALSE;
    WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                        nullptr, 0, nullptr, &lost);
    return lost == FALSE;
}

// The character set for a font that shows `text`: the system's own when its code page is a
// single-byte one with every character, otherwise that of the first of a few others that is.
// The captions are Unicode and the layout's face is a single-byte font: under a code page of two
// bytes a character (932, 936, 949) or UTF-8, the system's own set would give its face in the
// Western set, which has no Cyrillic letters.
BYTE CharsetFor(const std::wstring &text) {
    if (SingleByteCodePageHas(CP_ACP, text))
        return DEFAULT_CHARSET;
    for (const UINT codePage : {1251U, 1250U, 1253U, 1254U, 1257U}) {
        CHARSETINFO info{};
        if (SingleByteCodePageHas(codePage, text) &&
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the API's way
            TranslateCharsetInfo(reinterpret_cast<DWORD *>(static_cast<ULONG_PTR>(codePage)), &info,
                                 TCI_SRCCODEPAGE))
            return static_cast<BYTE>(info.ciCharset);
    }
    return DEFAULT_CHARSET;
}

// The captions of the buttons, all in one.
std::wstring Captions(const std::vector<std::unique_ptr<TButton>> &buttons) {
    std::wstring captions;
    for (const auto &button : buttons)
        captions += Widen(button->GetCaption());
    return captions;
}

// The form's font at `height` (signed as TFont::Height), in a character set that has the
// letters of `text`.
HFONT CreateFormFont(const TFont &font, int height, const std::wstring &text) {
    LOGFONTW description{};
    description.lfHeight = height;
    description.lfWeight = font.Bold ? FW_BOLD : FW_NORMAL;
    description.lfItalic = font.Italic ? TRUE : FALSE;
    description.lfCharSet = CharsetFor(text);
    const std::wstring name = Widen(font.Name).substr(0, LF_FACESIZE - 1);
    std::copy(name.begin(), name.end(), description.lfFaceName);
    return CreateFontIndirectW(&description);
}

} // namespace

// The form's window: passes clicks and close requests to the form, moves the focus with Tab and
// Shift+Tab, scrolls the buttons when the client area is smaller than their extent, and answers
// screen readers' requests for its client area's object.
class FormWindow {
public:
    explicit FormWindow(TForm &form) : form_(form) {}
    ~FormWindow() {
        if (window != nullptr)
            DestroyWindow(window);
        if (font != nullptr)
            DeleteObject(font);
        if (background != nullptr)
            DeleteObject(background);
    }
    FormWindow(const FormWindow &) = delete;
    FormWindow &operator=(const FormWindow &) = delete;

    // Makes the window at the form's place and size, frame included, not yet shown.
    void Create() {
        static const bool registered = Register();
        (void)registered;
        background = CreateSolidBrush(SystemColor(form_.Color));
        window = CreateWindowExW(0, WindowClassName, Widen(form_.Caption).c_str(),
                                 WS_OVERLAPPEDWINDOW, form_.Left, form_.Top, form_.Width,
                                 form_.Height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    }

    // Shows a scroll bar only where the client area is too small for the buttons' extent, and
    // keeps what is scrolled in range. Decided from the size the client area has without bars,
    // which showing one does not change: the size left beside a bar would keep it for good.
    void UpdateScrollBars() {
        int right = 0, bottom = 0;
        for (const auto &button : form_.Buttons()) {
            right = std::max(right, button->Left + button->Width);
            bottom = std::max(bottom, button->Top + button->Height);
        }
        RECT client{};
        GetClientRect(window, &client);
        const LONG style = GetWindowLongW(window, GWL_STYLE);
        const int barWidth = GetSystemMetrics(SM_CXVSCROLL);
        const int barHeight = GetSystemMetrics(SM_CYHSCROLL);
        const int width = client.right + ((style & WS_VSCROLL) != 0 ? barWidth : 0);
        const int height = client.bottom + ((style & WS_HSCROLL) != 0 ? barHeight : 0);
        // Each bar takes room from the other's direction.
        bool horizontal = right > width;
        const bool vertical = bottom > height || (horizontal && bottom > height - barHeight);
        horizontal = horizontal || (vertical && right > width - barWidth);
        // A bar shows exactly when its extent exceeds its page.
        SetRange(SB_HORZ, right, vertical ? width - barWidth : width);
        SetRange(SB_VERT, bottom, horizontal ? height - barHeight : height);
        ScrollTo(Position(SB_HORZ), Position(SB_VERT));
    }

    HWND window = nullptr;
    HFONT font = nullptr;
    HBRUSH background = nullptr;

private:
    static bool Register() {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = Proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        // The icon's images of the sizes the system shows, at its density: the title bar's and
        // the taskbar's small one, and the large one of Alt+Tab.
        windowClass.hIcon = IconImage(windowClass.hInstance, SM_CXICON, SM_CYICON);
        windowClass.hIconSm = IconImage(windowClass.hInstance, SM_CXSMICON, SM_CYSMICON);
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        windowClass.lpszClassName = WindowClassName;
        return RegisterClassExW(&windowClass) != 0;
    }

    // The application icon's image nearest the size the system metrics `width` and `height` give.
    static HICON IconImage(HINSTANCE instance, int width, int height) {
        return static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                             GetSystemMetrics(width), GetSystemMetrics(height),
                                             LR_DEFAULTCOLOR | LR_SHARED));
    }

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto *self = static_cast<FormWindow *>(
                // NOLINTNEXTLINE(performance-no-int-to-ptr): the API's way
                reinterpret_cast<const CREATESTRUCTW *>(lParam)->lpCreateParams);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            self->window = window;
        }
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the API's way
        auto *self = reinterpret_cast<FormWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr)
            return self->Handle(message, wParam, lParam);
        return DefWindowProcW(window, message, wParam, lParam);
    }

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED)
                // NOLINTNEXTLINE(performance-no-int-to-ptr): the API's way
                if (TButton *button = ButtonWidget::ButtonOf(reinterpret_cast<HWND>(lParam)))
                    button->Click();
            return 0;
        case WM_CLOSE:
            if (form_.OnCloseRequest)
                form_.OnCloseRequest();
            else
                form_.Hide();
            return 0;
        case WM_ACTIVATE:
            Activate(LOWORD(wParam) != WA_INACTIVE, HIWORD(wParam) != 0);
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_TAB) {
                form_.FocusNext(GetKeyState(VK_SHIFT) >= 0);
                return 0;
            }
            break;
        case WM_SIZE:
            // A minimised window has no client area to fit; it gets its own back on restore.
            if (wParam != SIZE_MINIMIZED)
                UpdateScrollBars();
            return 0;
        case WM_HSCROLL:
        case WM_VSCROLL:
            Scroll(message == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(wParam));
            return 0;
        case WM_ERASEBKGND: {
            RECT client{};
            GetClientRect(window, &client);
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the API's way
            FillRect(reinterpret_cast<HDC>(wParam), &client, background);
            return 1;
        }
        case WM_CTLCOLORBTN:
            return reinterpret_cast<LRESULT>(background);
        case WM_GETOBJECT:
            if (LRESULT answer = 0; AnswerAccessibleObjectRequest(window, wParam, lParam, answer))
                return answer;
            break;
        default:
            break;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // The first activation gives the focus to the first button in tab order; later ones give it
    // back to whichever control had it when the window was left.
    void Activate(bool active, bool minimised) {
        if (!active) {
            HWND focus = GetFocus();
            focusOnReturn_ = focus != nullptr && IsChild(window, focus) ? focus : nullptr;
            return;
        }
        if (minimised)
            return;
        if (!activated_) {
            activated_ = true;
            form_.FocusFirst();
        } else if (focusOnReturn_ != nullptr && IsWindowEnabled(focusOnReturn_)) {
            SetFocus(focusOnReturn_);
        } else {
            SetFocus(window);
        }
    }

    void SetRange(int bar, int extent, int page) {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE;
        info.nMin = 0;
        info.nMax = extent - 1;
        info.nPage = static_cast<UINT>(std::max(page, 0));
        SetScrollInfo(window, bar, &info, TRUE);
    }

    int Position(int bar) const {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_POS;
        GetScrollInfo(window, bar, &info);
        return info.nPos;
    }

    void Scroll(int bar, int request) {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        GetScrollInfo(window, bar, &info);
        int position = info.nPos;
        const int page = static_cast<int>(info.nPage);
        switch (request) {
        case SB_LINELEFT:
            position -= 8;
            break;
        case SB_LINERIGHT:
            position += 8;
            break;
        case SB_PAGELEFT:
            position -= page;
            break;
        case SB_PAGERIGHT:
            position += page;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            position = info.nTrackPos;
            break;
        case SB_LEFT:
            position = info.nMin;
            break;
        case SB_RIGHT:
            position = info.nMax;
            break;
        default:
            return;
        }
        position = std::clamp(position, info.nMin, std::max(info.nMin, info.nMax - page + 1));
        info.fMask = SIF_POS;
        info.nPos = position;
        SetScrollInfo(window, bar, &info, TRUE);
        ScrollTo(Position(SB_HORZ), Position(SB_VERT));
    }

    // Moves the buttons so that the client area shows the part from (x, y) of their extent on.
    void ScrollTo(int x, int y) {
        if (x == scrolledX_ && y == scrolledY_)
            return;
        ScrollWindowEx(window, scrolledX_ - x, scrolledY_ - y, nullptr, nullptr, nullptr, nullptr,
                       SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
        scrolledX_ = x;
        scrolledY_ = y;
    }

    TForm &form_;
    bool activated_ = false;
    HWND focusOnReturn_ = nullptr;
    int scrolledX_ = 0;
    int scrolledY_ = 0;
};

TForm::TForm() : window_(std::make_unique<FormWindow>(*this)) {}

TForm::~TForm() {
    buttons_.clear(); // before their window goes
    window_.reset();
}

void TForm::ApplyFont() {
    HFONT font = CreateFormFont(Font, Font.Height, Captions(buttons_));
    for (const auto &button : buttons_)
        if (HWND control = button->Widget().control)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (window_->font != nullptr)
        DeleteObject(window_->font);
    window_->font = font;
}

int TForm::MeasureTextHeight(int fontHeight) const {
    HFONT font = CreateFormFont(Font, fontHeight, Captions(buttons_));
    HDC screen = ::GetDC(nullptr);
    if (font == nullptr || screen == nullptr) {
        if (font != nullptr)
            DeleteObject(font);
        return 0;
    }
    HGDIOBJ previous = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    const bool measured = GetTextMetricsW(screen, &metrics) != 0;
    SelectObject(screen, previous);
    ::ReleaseDC(nullptr, screen);
    DeleteObject(font);
    return measured ? static_cast<int>(metrics.tmHeight) : 0;
}

void TForm::Arrange() {
    window_->Create();
    ApplyFont();
    ScaleForScreen();
    for (const auto &button : buttons_)
        button->Widget().Create(window_->window, window_->font);
    window_->UpdateScrollBars();
}

void TForm::Show() {
    Arrange();
    handle_ = window_->window;
    // As the program was started: normally, or maximised or minimised when it was asked to be.
    ShowWindow(window_->window, SW_SHOWDEFAULT);
    UpdateWindow(window_->window);
}

bool TForm::Visible() const {
    return window_->window != nullptr && IsWindowVisible(window_->window);
}

void TForm::Hide() {
    if (window_->window != nullptr)
        ShowWindow(window_->window, SW_HIDE);
}

void TForm::FocusWindow() {
    SetFocus(window_->window);
}
