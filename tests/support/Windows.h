// The program's windows as the X server and the window manager know them: finding them, their
// properties and geometry, and the requests a window manager or a pager sends them.
#pragma once

#include "Display.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace xharness {

using namespace std::chrono_literals;

// ---- finding windows ------------------------------------------------------------------------

// All viewable top-level client windows whose WM_CLASS name or class equals `wmClass`
// (case-insensitive), topmost first. Top-level client means: not override-redirect, and either
// a child of the root or carrying WM_STATE (i.e. reparented by a window manager).
std::vector<Window> findWindows(Display &d, const std::string &wmClass);

// Waits for such a window; returns the topmost match, or 0 on timeout.
Window findWindow(Display &d, const std::string &wmClass, std::chrono::milliseconds timeout = 10s);

// Waits for a window of class `wmClass` other than `known` (a dialog of its program, say) and
// returns it, the bottom-most of several; 0 when none comes in time.
Window waitForAnotherWindow(Display &d, const std::string &wmClass, Window known,
                            std::chrono::milliseconds timeout);

bool windowExists(Display &d, Window w);
bool isViewable(Display &d, Window w);

// The window that holds `w`: the root, or the frame a window manager has put it in; 0 when `w`
// is gone.
Window parentWindow(Display &d, Window w);

// ---- properties -----------------------------------------------------------------------------

// _NET_WM_NAME (UTF-8), falling back to WM_NAME.
std::string windowTitle(Display &d, Window w);

// WM_CLASS as {res_name, res_class}.
std::pair<std::string, std::string> windowClass(Display &d, Window w);

// A property of 32-bit items (windows, atoms, cardinals), as its values; empty when the window
// has no such property.
std::vector<unsigned long> property32(Display &d, Window w, const std::string &name);

// The names of the atoms an atom-list property holds (_NET_WM_WINDOW_TYPE, say).
std::vector<std::string> atomNames(Display &d, Window w, const std::string &name);

// _NET_ACTIVE_WINDOW on the root (0 when unset or without a window manager).
Window activeWindow(Display &d);

// ---- geometry -------------------------------------------------------------------------------

// Border widths a window manager reports in _NET_FRAME_EXTENTS.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    bool operator==(const FrameExtents &) const = default;
};

std::ostream &operator<<(std::ostream &os, const FrameExtents &e);

Rect screenRect(Display &d);

// The window's inside (client area) in root coordinates; empty when the window is gone.
Rect clientRect(Display &d, Window w);

// _NET_FRAME_EXTENTS as set by the window manager, if any.
std::optional<FrameExtents> frameExtents(Display &d, Window w);

// The window's outer rectangle in root coordinates, as the window manager tells it: the client
// area with _NET_FRAME_EXTENTS around it, or the client area alone when there are none. This
// is what the user sees; the window manager's own frame window may be larger (mutter's holds
// invisible borders to grab for resizing).
Rect outerRect(Display &d, Window w);

// ---- window manager style requests ----------------------------------------------------------

// Sends WM_PROTOCOLS/WM_DELETE_WINDOW to the client, exactly as a window manager does when the
// user closes a window. Returns false (and sends nothing) if the client does not take part in
// WM_DELETE_WINDOW.
bool requestClose(Display &d, Window w);

// Asks the window manager to close the window (_NET_CLOSE_WINDOW to the root).
void requestCloseViaWindowManager(Display &d, Window w);

// Asks the window manager to minimise the window (WM_CHANGE_STATE to the root), as its title
// bar's button does.
void minimise(Display &d, Window w);

// Asks the window manager to activate the window, restoring it when minimised
// (_NET_ACTIVE_WINDOW to the root), as a click on its taskbar entry does.
void activate(Display &d, Window w);

// Asks the window manager to maximise the window, or to restore it from maximised
// (_NET_WM_STATE to the root), as its title bar's button does.
void maximise(Display &d, Window w, bool on);

// Covers `area` of `w` (window coordinates) with a black window of ours, takes it away again, and
// says whether the program repaints what was covered within `timeout`: no black pixel is left.
bool repaints(Display &d, Window w, Rect area, std::chrono::milliseconds timeout);

// Asks for a new size of the client area, as dragging the frame's edge does. The server has the
// request when this returns; wait for clientRect() to show the size, since the window manager
// carries it out.
void resize(Display &d, Window w, int width, int height);

// Asks for a new place of the client area, as the client itself does. The server has the
// request when this returns; wait for clientRect() to show the place, since the window manager
// carries it out.
void move(Display &d, Window w, int x, int y);

} // namespace xharness
