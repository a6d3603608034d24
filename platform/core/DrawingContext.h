// Drawing contexts for a window's client area.
//
// Any thread can draw onto the window through a context of its own, whether or not the GUI
// thread is free, and what it draws shows at once. Every TextOutA draws its text, black on opaque
// white, in the system's plain fixed-width font. A context that cannot reach the window draws
// nothing and reports nothing. How a context reaches the screen is the system's side.
#pragma once

#include "WinTypes.h"

HDC GetDC(HWND window);
BOOL TextOutA(HDC context, int x, int y, const char *text, int length);
int ReleaseDC(HWND window, HDC context);

// Waits until everything the calling thread drew through its open contexts is on screen.
void SyncThreadDrawing();
