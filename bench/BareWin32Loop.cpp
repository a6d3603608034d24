// The floor for the Windows build's runs under Wine: the same counting run with no layer and no
// program around it. A window of the program's size and place; a click in it gets a drawing
// context, draws "0", "1", ... "4000000" at (10, 10) with TextOutA, and releases the context.
// bench/WineCountBench.cpp times it on the screen, as it times the program.
#include <windows.h>

#include <charconv>

namespace {

void Count(HWND window) {
    HDC context = GetDC(window);
    char text[16];
    for (int number = 0; number <= 4000000; ++number) {
        const auto end = std::to_chars(text, text + sizeof text, number).ptr;
        TextOutA(context, 10, 10, text, static_cast<int>(end - text));
    }
    ReleaseDC(window, context);
}

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONUP:
        Count(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Proc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = L"BareLoop";
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Bare loop", WS_OVERLAPPEDWINDOW,
                                  402, 345, 406, 96, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    ShowWindow(window, show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
