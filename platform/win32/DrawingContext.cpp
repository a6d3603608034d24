// Drawing contexts over GDI: the window's own client-area context, with its defaults (the system
// font, black on opaque white), and beside it what the context drew last, for screen readers. GDI
// lets any thread draw onto a window through a context of its own, whether or not the window's
// thread is free.
//
// A worker is never stopped inside GDI, which takes locks of its own (a thread suspended while it
// holds one leaves every other thread that draws waiting for good): every TextOutA first passes a
// safe point, where a suspended worker stops once what it drew so far has been handed to the
// system.
#include "DrawingContext.h"

#include "DrawnText.h"
#include "SystemDrawing.h"
#include "Threads.h"

#include <new>

namespace {

// What the program's HDC points to: the system's context and what it drew last. The padding is
// the slot's: a cache line that no other thread writes to.
struct DrawingContext { // NOLINT(clang-analyzer-optin.performance.Padding)
    DrawnTextSlot drawn;
    HDC system = nullptr;
};

DrawingContext *ContextOf(HDC context) {
    return reinterpret_cast<DrawingContext *>(context);
}

} // namespace

HDC GetDC(HWND window) {
    if (window == nullptr)
        return nullptr;
    HDC system = SystemGetDC(window);
    if (system == nullptr)
        return nullptr;
    auto *context = new (std::nothrow) DrawingContext;
    if (context == nullptr) {
        SystemReleaseDC(window, system);
        return nullptr;
    }
    context->system = system;
    int cellWidth = 0, cellHeight = 0;
    SystemDigitCell(system, cellWidth, cellHeight);
    context->drawn.Open(cellWidth, cellHeight);
    return reinterpret_cast<HDC>(context);
}

BOOL TextOutA(HDC dc, int x, int y, const char *text, int length) {
    DrawingContext *context = ContextOf(dc);
    const bool stopped = SafePoint(
        [](void *stopping) {
            SystemFlushDrawing();
            if (stopping != nullptr)
                static_cast<DrawingContext *>(stopping)->drawn.Parked();
        },
        context);
    if (stopped && context != nullptr)
        context->drawn.Resumed();
    if (context == nullptr || text == nullptr || length < 0)
        return 0;
    context->drawn.Drawn(x, y, text, length);
    return SystemTextOut(context->system, x, y, text, length);
}

int ReleaseDC(HWND window, HDC dc) {
    DrawingContext *context = ContextOf(dc);
    if (context == nullptr)
        return 0;
    const int released = SystemReleaseDC(window, context->system);
    context->drawn.Close();
    delete context;
    return released;
}

void SyncThreadDrawing() {
    SystemFlushDrawing();
}
