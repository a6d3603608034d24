// GDI's own drawing calls, for the file that defines the program's GetDC, TextOutA and ReleaseDC:
// it cannot include the Windows headers, whose declarations of those very names would clash with
// the program's, so it reaches the system's through these.
#pragma once

#include "WinTypes.h"

// The client area's drawing context of a window, or null.
HDC SystemGetDC(HWND window);
// The box of one digit in the context's font: the numbers are drawn in it, and a font's digits
// share one width.
void SystemDigitCell(HDC context, int &width, int &height);
BOOL SystemTextOut(HDC context, int x, int y, const char *text, int length);
int SystemReleaseDC(HWND window, HDC context);
// Hands the calling thread's batched drawing to the system, so that it shows.
void SystemFlushDrawing();
