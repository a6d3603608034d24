/*
 * Plays pointer and keyboard input into the X server through XTEST, so that it reaches programs as
 * input from real devices does. Window positions are converted to root coordinates from the
 * window's place at the time of the call. Each sequence ends with a sync: on return the server has
 * processed the input, but the program under test may not have reacted yet, so callers wait for
 * the effect themselves. A keysym that the keyboard map lacks yields false before any event is
 * sent.
 */
#include "Input.h"

#include "Windows.h"
#include "XlibInternals.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace xharness {

namespace {

void requireXTest(Display &d) {
    if (!d.hasXTest())
        throw std::runtime_error("xharness: the X server " + d.name() + " has no XTEST extension");
}

} // namespace

void moveTo(Display &d, ::Window w, int x, int y) {
    requireXTest(d);
    Rect c = detail::requireClient(d, w);
    XTestFakeMotionEvent(d, d.screen(), c.x + x, c.y + y, CurrentTime);
    XSync(d, False);
}

void dragByTitleBar(Display &d, ::Window w, int dx, int dy) {
    requireXTest(d);
    const Rect outer = outerRect(d, w);
    const FrameExtents frame = frameExtents(d, w).value_or(FrameExtents{});
    // Grabs the middle of the title bar. Without known frame extents the top is 0 and the press
    // lands on the window's top row.
    const int x = outer.x + outer.width / 2, y = outer.y + frame.top / 2;
    XTestFakeMotionEvent(d, d.screen(), x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    constexpr int Steps = 10;
    // Moves in small timed steps, as a hand would, about 200 ms in all. Each position is computed
    // from the start and multiplied before dividing, so rounding does not add up: for dx = 25 the
    // first step is 2 pixels and the last exactly 25.
    for (int step = 1; step <= Steps; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XTestFakeMotionEvent(d, d.screen(), x + dx * step / Steps, y + dy * step / Steps,
                             CurrentTime);
        XSync(d, False);
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

void clicks(Display &d, ::Window w, std::initializer_list<Point> points,
            std::chrono::milliseconds apart, unsigned button) {
    requireXTest(d);
    const Rect c = detail::requireClient(d, w);
    // XTEST's delay holds back the event it comes with, and every request after it.
    unsigned long delay = 0;
    // The server does the timing: with three points 100 ms apart the delays are 0, 100 and 100,
    // which puts the clicks at about 0, 100 and 200 ms. The window's position was read once, so
    // the points do not follow a window that moves in between.
    for (const Point &p : points) {
        XTestFakeMotionEvent(d, d.screen(), c.x + p.x, c.y + p.y, delay);
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
        delay = static_cast<unsigned long>(apart.count());
    }
    XSync(d, False);
}

void click(Display &d, ::Window w, int x, int y, unsigned button) {
    clicks(d, w, {{x, y}}, std::chrono::milliseconds(0), button);
}

bool key(Display &d, ::KeySym keysym, bool shift) {
    requireXTest(d);
    KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0)
        return false;
    // Upper-case letters and the like live on the shifted level of their key.
    if (XkbKeycodeToKeysym(d, code, 0, 0) != keysym && XkbKeycodeToKeysym(d, code, 0, 1) == keysym)
        shift = true;
    // For XK_A the key's plain level is "a" and its shifted level "A", so Shift is pressed even
    // though the caller did not ask for it.
    KeyCode shiftCode = shift ? XKeysymToKeycode(d, XK_Shift_L) : 0;
    if (shift && shiftCode == 0)
        return false;
    if (shift)
        XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
    XSync(d, False);
    return true;
}

namespace {
// Sends only one half of a keystroke. A key put down stays down on the server until it is
// released, so callers pair the two.
bool SetKey(Display &d, ::KeySym keysym, bool down) {
    requireXTest(d);
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    XSync(d, False);
    return true;
}
} // namespace

bool keyDown(Display &d, ::KeySym keysym) {
    return SetKey(d, keysym, true);
}

bool keyUp(Display &d, ::KeySym keysym) {
    return SetKey(d, keysym, false);
}

bool holdKey(Display &d, ::KeySym keysym, std::chrono::milliseconds held) {
    requireXTest(d);
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0)
        return false;
    // Auto-repeat is a setting of the whole server, so the old mode is remembered and put back
    // after the release. The repeats come from the server while this thread sleeps; a hold shorter
    // than the server's repeat delay gives a single press.
    XKeyboardState before{};
    XGetKeyboardControl(d, &before);
    XKeyboardControl control{};
    control.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(d, KBAutoRepeatMode, &control);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(held);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    control.auto_repeat_mode = before.global_auto_repeat;
    XChangeKeyboardControl(d, KBAutoRepeatMode, &control);
    XSync(d, False);
    return true;
}

// Produces a key event and a motion event with no lasting effect: Shift goes down and up, and the
// pointer "moves" to where it already is. Without a Shift key only the motion is sent.
void primeInput(Display &d) {
    requireXTest(d);
    if (KeyCode shift = XKeysymToKeycode(d, XK_Shift_L)) {
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
    }
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d, d.root(), &root, &child, &x, &y, &wx, &wy, &mask);
    XTestFakeMotionEvent(d, d.screen(), x, y, CurrentTime);
    XSync(d, False);
}

bool keyChord(Display &d, std::initializer_list<::KeySym> modifiers, ::KeySym keysym) {
    requireXTest(d);
    // All keycodes are looked up before anything is pressed, so a missing one cannot leave a
    // modifier held down.
    std::vector<KeyCode> mods;
    for (::KeySym m : modifiers) {
        KeyCode c = XKeysymToKeycode(d, m);
        if (c == 0)
            return false;
        mods.push_back(c);
    }
    KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0)
        return false;
    for (KeyCode m : mods)
        XTestFakeKeyEvent(d, m, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    // Modifiers are released in reverse: Ctrl, Shift and S go down in that order, then S, Shift
    // and Ctrl come up.
    for (auto it = mods.rbegin(); it != mods.rend(); ++it)
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return true;
}

} // namespace xharness
