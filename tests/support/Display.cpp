/*
 * Owns one Xlib connection and decides what becomes of X errors. Xlib has a single error handler
 * per process, so a trap and the handler communicate through two thread-local variables: while a
 * trap is open the error is noted silently, otherwise it is printed. Since errors arrive some time
 * after the request that caused them, traps sync with the server wherever they begin, end or are
 * queried.
 */
#include "Display.h"

#include "XlibInternals.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace xharness {

namespace {

thread_local int trapDepth = 0;
// Holds the first error code of the innermost trap, 0 for none; later errors in the same trap do
// not replace it.
thread_local int trappedError = 0;

int onXError(::Display *dpy, XErrorEvent *event) {
    if (trapDepth > 0) {
        if (trappedError == 0)
            trappedError = event->error_code;
        return 0;
    }
    char text[256] = {};
    XGetErrorText(dpy, event->error_code, text, sizeof text);
    std::fprintf(stderr, "xharness: X error: %s (request %d.%d, resource 0x%lx)\n", text,
                 event->request_code, event->minor_code, event->resourceid);
    return 0;
}

} // namespace

namespace detail {

ErrorTrap::ErrorTrap(::Display *dpy) : dpy_(dpy) {
    XSync(dpy_, False); // report earlier errors outside the trap
    saved_ = trappedError;
    trappedError = 0;
    ++trapDepth;
}

// The sync comes before the depth drops, so that errors from the trap's last requests still count
// as trapped and are not printed.
ErrorTrap::~ErrorTrap() {
    XSync(dpy_, False);
    --trapDepth;
    trappedError = saved_; // an enclosing trap does not see what this one handled
}

bool ErrorTrap::failed() const {
    XSync(dpy_, False);
    return trappedError != 0;
}

} // namespace detail

std::ostream &operator<<(std::ostream &os, const Rect &r) {
    return os << "Rect{" << r.x << ", " << r.y << ", " << r.width << "x" << r.height << "}";
}

Display::Display(const std::string &name) {
    static std::once_flag handlerInstalled;
    std::call_once(handlerInstalled, [] { XSetErrorHandler(onXError); });

    dpy_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!dpy_) {
        // XDisplayName() tells which display an empty name stands for.
        throw std::runtime_error(std::string("xharness: cannot open display \"") +
                                 XDisplayName(name.empty() ? nullptr : name.c_str()) + "\"");
    }
    // Taken from the open connection, so it is filled in even when `name` was empty.
    name_ = DisplayString(dpy_);
    int event = 0, error = 0, major = 0, minor = 0;
    hasXTest_ = XTestQueryExtension(dpy_, &event, &error, &major, &minor);
    if (hasXTest_)
        XTestGrabControl(dpy_, True); // keep working while a window manager grabs the server
}

Display::~Display() {
    if (dpy_)
        XCloseDisplay(dpy_);
}

int Display::screen() const {
    return DefaultScreen(dpy_);
}

::Window Display::root() const {
    return RootWindow(dpy_, DefaultScreen(dpy_));
}

} // namespace xharness
