// What the harness's own files share at the level of Xlib: trapping the errors that windows
// vanishing under the harness cause, properties, the window tree, and the digit glyphs that
// readNumber() compares with. Tests do not include it; they use the harness's headers.
#pragma once

#include "Display.h"
#include "Screen.h"

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace xharness::detail {

// Swallows the X errors caused by requests made while it lives. Windows of the program under
// test can disappear between any two requests, so every inspection of a foreign window runs
// inside one of these.
class ErrorTrap {
public:
    explicit ErrorTrap(::Display *dpy);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // An error has been trapped so far.
    bool failed() const;

private:
    ::Display *dpy_;
    int saved_ = 0;
};

Atom atom(Display &d, const char *name);

struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    std::vector<unsigned char> bytes; // format 8
    std::vector<long> values;         // format 16 and 32 (Xlib hands these out as longs)
};

// The property, or nullopt when the window has none or is gone.
std::optional<Property> getProperty(Display &d, ::Window w, Atom name);

// The first window a 32-bit property names, or 0.
::Window windowProperty(Display &d, ::Window w, const char *name);

// The children of `w`, bottom to top; `parentOut`, when given, gets its parent (0 when `w` is
// gone).
std::vector<::Window> children(Display &d, ::Window w, ::Window *parentOut = nullptr);

std::optional<XWindowAttributes> attributes(Display &d, ::Window w);

// The window's client rectangle in root coordinates; throws std::runtime_error when it is gone.
Rect requireClient(Display &d, ::Window w);

struct DigitTemplates {
    int cellWidth = 0;
    int ascent = 0;
    int descent = 0;
    Image glyphs[10]; // one cell per digit, black on white
};

} // namespace xharness::detail
