// The test harness's connection to an X server, and the small types every part of it speaks in.
//
// Everything the harness does talks to the X server the way a user (or a window manager) would:
// input goes through the XTEST extension, the screen is read back with XGetImage on the root
// window, and close requests are the same client messages a window manager sends.
//
// Xlib errors: the first Display opened installs a process-wide, non-fatal Xlib error handler.
// Errors raised while the harness inspects windows that may vanish at any time are swallowed;
// any other error is printed to stderr instead of terminating the test process.
//
// Lifetime: destroy every Display connected to an Xvfb before that Xvfb (declare the Xvfb
// first). Xlib terminates the process on I/O errors, which is what closing a connection to a
// server that is already gone amounts to.
#pragma once

#include <memory>
#include <ostream>
#include <string>

// Xlib's connection type, under the name Xlib gives it. Xlib.h itself stays out of the harness's
// headers: its macros (None, Bool, Status, True, False, ...) break other headers, Google Test's
// among them.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier)

namespace xharness {

// The same types as Xlib's Window and KeySym.
using Window = unsigned long;
using KeySym = unsigned long;

struct Point {
    int x = 0;
    int y = 0;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }   // exclusive
    int bottom() const { return y + height; } // exclusive
    bool empty() const { return width <= 0 || height <= 0; }
    bool contains(int px, int py) const {
        return px >= x && px < right() && py >= y && py < bottom();
    }
    bool operator==(const Rect &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Rect &r);

class Display;

namespace detail {
struct DigitTemplates;
// The digit glyphs of the server's "fixed" font, rendered once per connection (Screen.cpp).
const DigitTemplates &digitTemplates(Display &d);
} // namespace detail

// An Xlib connection. Throws std::runtime_error when the display cannot be opened.
class Display {
public:
    // An empty name means $DISPLAY.
    explicit Display(const std::string &name = "");
    ~Display();
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    _XDisplay *get() const { return dpy_; }
    operator _XDisplay *() const { return dpy_; }
    const std::string &name() const { return name_; }
    int screen() const;
    Window root() const;
    bool hasXTest() const { return hasXTest_; }

private:
    friend const detail::DigitTemplates &detail::digitTemplates(Display &d);

    _XDisplay *dpy_ = nullptr;
    std::string name_;
    bool hasXTest_ = false;
    std::unique_ptr<detail::DigitTemplates> digits_;
};

} // namespace xharness
