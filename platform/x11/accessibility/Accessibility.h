// Serving the main form to screen readers over AT-SPI, on a thread of its own.
//
// All that needs ATK, the bridge, GLib and D-Bus is in a module of its own
// (AccessibilityModule.h), which the accessibility thread loads when the window has been drawn,
// and only when screen readers are to be served. The thread owns GLib's main context, runs the
// AT-SPI bridge on it and makes every ATK call there; it answers from what it was handed, so a
// query is answered while a run holds the GUI thread. The GUI thread hands it a description of the
// form whenever one changes (after each pass of its event loop), and the drawing contexts'
// moments (a run starts, a worker is suspended or resumed, a run ends) wake it to announce the
// count, a few times a second at most. Neither the GUI thread nor a worker ever calls ATK. A
// button's action goes back to the GUI thread through the X server (see ButtonRequests.h), in
// line with the mouse and the keyboard.
#pragma once

#include <string>

class TForm;

// On the GUI thread, with the display open, before the form is shown: serves `form` under the
// name `applicationName` from now on, when a session bus is known (DBUS_SESSION_BUS_ADDRESS is
// set; none is ever started) and NO_AT_BRIDGE is not 1. Returns at once: the module is loaded, and
// the bridge started, on the accessibility thread once the window has been drawn, so that the
// window comes up no later for them. Should the module, the bus or the registry be missing,
// refuse or go away, the program runs on as before, and one line on stderr at most says why.
void StartAccessibility(TForm &form, const std::string &applicationName);

// On the GUI thread, as the program ends: the accessibility thread leaves the bus and ends. Waits
// for it a moment at most: one held up by a bus that does not answer ends with the process.
void StopAccessibility();
