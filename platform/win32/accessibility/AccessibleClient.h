// The form's client area as screen readers see it: the system's own object for it, whose
// children are the buttons (each described by the system's proxy for BUTTON controls), with one
// child more, the count, a status bar whose name and value are the number drawn last at (10, 10)
// and whose place is where that number is drawn. The number is read when asked, from what the
// drawing contexts keep (DrawnText.h).
#pragma once

#include <windows.h>

// The answer to WM_GETOBJECT for the client area of `window`, on the window's thread, with COM
// set up there. 0 when there is none: the system's own answer is the best left then.
LRESULT AccessibleClientResult(HWND window, WPARAM wParam);

// The count's child id among the children of `window`'s client area; 0 when it cannot be told.
LONG CountChildId(HWND window);
