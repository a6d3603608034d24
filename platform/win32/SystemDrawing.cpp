#include "SystemDrawing.h"

#include <windows.h>

HDC SystemGetDC(HWND window) {
    return ::GetDC(window);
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
