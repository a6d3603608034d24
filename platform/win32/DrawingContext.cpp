// Drawing contexts over GDI: the window's own client-area context, with its defaults (the system
// font, black on opaque white). GDI lets any thread draw onto a window through a context of its
// own, whether or not the window's thread is free.
//
// A worker is never stopped inside GDI, which takes locks of its own (a thread suspended while it
// holds one leaves every other thread that draws waiting for good): every TextOutA first passes a
// safe point, where a suspended worker stops once what it drew so far has been handed to the
// system.
#include "DrawingContext.h"

#include "SystemDrawing.h"
#include "Threads.h"

HDC GetDC(HWND window) {
    return window != nullptr ? SystemGetDC(window) : nullptr;
}

BOOL TextOutA(HDC context, int x, int y, const char *text, int length) {
    SafePoint([](void *) { SystemFlushDrawing(); }, nullptr);
    if (context == nullptr || text == nullptr || length < 0)
        return 0;
    return SystemTextOut(context, x, y, text, length);
}

int ReleaseDC(HWND window, HDC context) {
    return context != nullptr ? SystemReleaseDC(window, context) : 0;
}

void SyncThreadDrawing() {
    SystemFlushDrawing();
}
