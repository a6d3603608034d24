// Drawing contexts for a window's client area.
//
// Each context is a connection of its own to the display server, so any thread can draw onto the
// window, whether or not the GUI thread is free. Text is drawn in the server's "fixed" core font,
// black on opaque white. Every TextOutA is one request. While a context keeps drawing, its
// requests reach the server within a few hundred more drawings (well within a millisecond), paced
// so that the server goes on serving its other clients (see DrawingPacer), and all of them by the
// time its thread stops at a safe point, hands a change to the GUI thread, or releases the
// context. A context that cannot reach the display draws nothing and reports nothing.
#pragma once

#include "WinTypes.h"

// The display that contexts connect to (by default, the one named by the environment).
void SetDrawingDisplay(const char *displayName);

HDC GetDC(HWND window);
BOOL TextOutA(HDC context, int x, int y, const char *text, int length);
int ReleaseDC(HWND window, HDC context);

// Waits until the server has carried out everything the calling thread drew through its open
// contexts.
void SyncThreadDrawing();
