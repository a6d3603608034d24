// How the GUI thread's message loop takes what other threads hand over: a message to a window of
// its own that only receives messages. A posted message comes before any input in the queue, and
// every message loop dispatches it, a modal one (the message box's) too.
#include "GuiThread.h"

#include <windows.h>

#include <atomic>

namespace {

constexpr UINT HandOverMessage = WM_APP;

std::atomic<HWND> wakeWindow{nullptr};

LRESULT CALLBACK WakeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == HandOverMessage) {
        HandedOverState::ApplyPending();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

void AcceptHandOvers() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WakeWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"threaddemo.HandOver";
    RegisterClassExW(&windowClass);
    wakeWindow = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, windowClass.hInstance, nullptr);
}

void WakeGuiThread() {
    if (HWND window = wakeWindow.load())
        PostMessageW(window, HandOverMessage, 0, 0);
}
