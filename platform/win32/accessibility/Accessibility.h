// Offering the main form to screen readers. Its client area answers WM_GETOBJECT with the
// system's own object and the count added to it (AccessibleClient.h). The count's moments (a run
// starts, a worker is suspended, it is resumed, a run ends) come on whichever thread draws; they
// are handed to the GUI thread, which announces each as a change of the count's name and value,
// four times a second at most: a moment that comes sooner is announced when the quarter second is
// up, together with any that follow it. Drawing a number announces nothing.
//
// Queries and announcements are the GUI thread's, as the system's own objects are: while a run
// holds it, they wait for the run's end.
#pragma once

#include <windows.h>

class TForm;

// On the GUI thread, before the form is shown: serves `form` from now on.
void StartAccessibility(TForm &form);

// On the GUI thread, as the program ends.
void StopAccessibility();

// The served form's answer to WM_GETOBJECT for its client area: true, with `result` to return,
// when it gives one; false when the system's default answer is to be given instead.
bool AnswerAccessibleObjectRequest(HWND window, WPARAM wParam, LPARAM lParam, LRESULT &result);
