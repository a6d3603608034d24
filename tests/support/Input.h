// Input as a person gives it, through the XTEST extension: clicks and keys.
//
// Coordinates are relative to the client area of `w`. All functions XSync before returning, so
// the server has processed the events. That is not the same as the program having received
// them: under a window manager a click on a client is held by the manager's passive grab
// (click to focus) until it replays it. Wait for the effect, never assume it. They throw
// std::runtime_error when the server lacks XTEST or the window is gone.
#pragma once

#include "Display.h"

#include <chrono>
#include <initializer_list>

namespace xharness {

// Moves the pointer to (x, y) in `w`.
void moveTo(Display &d, Window w, int x, int y);

// Moves the pointer to (x, y) in `w` and presses and releases `button` there.
void click(Display &d, Window w, int x, int y, unsigned button = 1);

// Clicks `button` at each of `points` in `w`, in turn, `apart` from one another: the server
// holds each click back until `apart` after it carried out the one before, so the gaps do not
// depend on how quickly this process is scheduled or how busy the server is when it is asked.
void clicks(Display &d, Window w, std::initializer_list<Point> points,
            std::chrono::milliseconds apart, unsigned button = 1);

// Press and release `keysym`, holding Shift when asked to or when the keysym is only reachable
// through Shift. Returns false when no key produces `keysym`.
bool key(Display &d, KeySym keysym, bool shift = false);

// Presses `keysym` and leaves it down, or releases it: for what comes while a key is held.
// Returns false when no key produces `keysym`.
bool keyDown(Display &d, KeySym keysym);
bool keyUp(Display &d, KeySym keysym);

// Presses `keysym`, holds it down for `held` with the server's auto-repeat on, as a person
// holding a key does, and releases it; the keyboard's auto-repeat setting is restored after.
// Returns false when no key produces `keysym`.
bool holdKey(Display &d, KeySym keysym, std::chrono::milliseconds held);

// Press the modifiers in order, tap `keysym`, release the modifiers in reverse order
// (e.g. keyChord(d, {XK_Alt_L}, XK_F4)). Returns false when a keysym has no key.
bool keyChord(Display &d, std::initializer_list<KeySym> modifiers, KeySym keysym);

// Drags `w` by the middle of its title bar, as a person moves a window, by (dx, dy), in ten
// steps of 20 ms. The window manager carries the move out; wait for clientRect() to show it.
void dragByTitleBar(Display &d, Window w, int dx, int dy);

// The first XTEST key event on a fresh server switches the core keyboard over to the XTEST
// device, and every client gets a MappingNotify for it. Openbox answers that by dropping and
// re-establishing its key bindings, so a chord like Alt+F4 sent shortly afterwards may reach
// the focused window instead. primeInput() gets that switch over with: a Shift tap and a pointer
// motion to where the pointer already is. The Xvfb class calls it before anything else runs.
// For a server started elsewhere, call primeInput() and then waitForWindowManager() (whose
// probe window openbox handles only after the MappingNotify) before the first test.
void primeInput(Display &d);

} // namespace xharness
