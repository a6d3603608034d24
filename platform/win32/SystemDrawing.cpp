/*
 * Passes drawing calls straight on to the system, with `::` naming its own functions; a digit that
 * cannot be measured gives a box of 0 by 0.
 */
#include "SystemDrawing.h"

#include <windows.h>

HDC SystemGetDC(HWND window) {
    return ::GetDC(window);
}

void SystemDigitCell(HDC context, int &width, int &height) {
    SIZE size{};
    if (GetTextExtentPoint32A(context, "0", 1, &size) == 0)
        size = {};
    width = static_cast<int>(size.cx);
    height = static_cast<int>(size.cy);
}

BOOL SystemTextOut(HDC context, int x, int y, const char *text, int length) {
    return ::TextOutA(context, x, y, text, length);
}

int SystemReleaseDC(HWND window, HDC context) {
    return ::ReleaseDC(window, context);
}

void SystemFlushDrawing() {
    GdiFlush();
}
