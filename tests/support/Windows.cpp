/*
 * Looks at and steers another program's windows through Xlib requests. Reads go through a few
 * helpers in detail that wrap their requests in an ErrorTrap and turn failure into an empty
 * result, because a window can vanish between two requests. The searches walk the window tree and
 * filter by state, class and WM_STATE; the geometry functions combine attributes, translated
 * coordinates and frame extents. Requests to the window manager are client messages sent to the
 * root, and return without waiting for the effect, so a caller has to poll for it.
 */
#include "Windows.h"

#include "Screen.h"
#include "Wait.h"
#include "XlibInternals.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>

namespace xharness {

namespace detail {

// False makes the server create a missing atom, so the result can be compared or sent even if no
// program has used the name yet.
Atom atom(Display &d, const char *name) {
    return XInternAtom(d, name, False);
}

std::optional<Property> getProperty(Display &d, ::Window w, Atom name) {
    ErrorTrap trap(d);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    // The length counts 32-bit units, so up to 4 MiB are fetched in one request, whatever the type
    // of the property.
    int rc = XGetWindowProperty(d, w, name, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                                &count, &remaining, &data);
    // A property that does not exist is no X error: the call succeeds and leaves the type at None.
    if (rc != Success || trap.failed() || type == None) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    Property p;
    p.type = type;
    p.format = format;
    p.count = count;
    if (data) {
        if (format == 8) {
            p.bytes.assign(data, data + count);
        } else if (format == 16) {
            auto *s = reinterpret_cast<short *>(data);
            p.values.assign(s, s + count);
        } else if (format == 32) {
            // Xlib hands out format 32 items as C longs, 8 bytes apart on 64-bit systems, so they
            // must not be read as 32-bit integers.
            auto *l = reinterpret_cast<long *>(data);
            p.values.assign(l, l + count);
        }
        XFree(data);
    }
    return p;
}

::Window windowProperty(Display &d, ::Window w, const char *name) {
    auto p = getProperty(d, w, atom(d, name));
    if (!p || p->format != 32 || p->values.empty())
        return 0;
    return ::Window(static_cast<unsigned long>(p->values[0]));
}

std::vector<::Window> children(Display &d, ::Window w, ::Window *parentOut) {
    ErrorTrap trap(d);
    ::Window root = 0, parent = 0;
    ::Window *kids = nullptr;
    unsigned int n = 0;
    std::vector<::Window> out;
    if (XQueryTree(d, w, &root, &parent, &kids, &n) && !trap.failed()) {
        // Without children kids stays null and n is 0, which makes this an empty range.
        out.assign(kids, kids + n);
        if (parentOut)
            *parentOut = parent;
    } else if (parentOut) {
        *parentOut = 0;
    }
    if (kids)
        XFree(kids);
    return out;
}

std::optional<XWindowAttributes> attributes(Display &d, ::Window w) {
    ErrorTrap trap(d);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || trap.failed())
        return std::nullopt;
    return a;
}

// For callers that cannot go on without a window: an empty client rectangle, which id 0 also
// gives, becomes an exception.
Rect requireClient(Display &d, ::Window w) {
    Rect c = clientRect(d, w);
    if (c.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "xharness: window 0x%lx is gone", w);
        throw std::runtime_error(text);
    }
    return c;
}

} // namespace detail

using detail::atom;
using detail::attributes;
using detail::children;
using detail::ErrorTrap;
using detail::getProperty;

namespace {

bool iequals(const std::string &a, const std::string &b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // tolower() needs the cast, since a negative char is outside its range.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Walks the tree depth first below `parent` and appends matches to `out`. A frame that does not
// match is searched as well, which is how a client reparented by a window manager is found.
void collectClients(Display &d, ::Window parent, const std::string &wmClass, Atom wmState,
                    std::vector<::Window> &out) {
    auto kids = children(d, parent);
    // XQueryTree lists bottom to top; the topmost match comes first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        ::Window w = *it;
        auto attr = attributes(d, w);
        if (!attr || attr->map_state != IsViewable)
            continue; // nothing below an unviewable window is viewable either
        if (!attr->override_redirect) {
            auto [resName, resClass] = windowClass(d, w);
            // Below the root's own children a matching class is not enough: WM_STATE tells the
            // client window from inner windows that carry the same class.
            if ((iequals(resName, wmClass) || iequals(resClass, wmClass)) &&
                (parent == d.root() || getProperty(d, w, wmState))) {
                out.push_back(w);
                // The subtree of a match is not searched, so inner windows of a client are not
                // reported beside it.
                continue;
            }
        }
        collectClients(d, w, wmClass, wmState, out);
    }
}

// `target` receives the event and `about` is the window it concerns. They differ for requests to
// the window manager, which go to the root. The event has room for five longs, so `data` must not
// be longer; slots left out stay 0.
void sendClientMessage(Display &d, ::Window target, ::Window about, Atom type, long mask,
                       std::initializer_list<long> data) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = about;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    int i = 0;
    for (long v : data)
        ev.xclient.data.l[i++] = v;
    ErrorTrap trap(d);
    XSendEvent(d, target, False, mask, &ev);
}

} // namespace

// ---- finding windows ------------------------------------------------------------------------

std::vector<::Window> findWindows(Display &d, const std::string &wmClass) {
    std::vector<::Window> out;
    collectClients(d, d.root(), wmClass, atom(d, "WM_STATE"), out);
    return out;
}

::Window findWindow(Display &d, const std::string &wmClass, std::chrono::milliseconds timeout) {
    ::Window found = 0;
    // The result of the wait can be ignored: each poll overwrites `found`, so after a timeout it
    // is 0.
    waitUntil(
        [&] {
            auto all = findWindows(d, wmClass);
            found = all.empty() ? 0 : all.front();
            return found != 0;
        },
        timeout, 50ms);
    return found;
}

::Window waitForAnotherWindow(Display &d, const std::string &wmClass, ::Window known,
                              std::chrono::milliseconds timeout) {
    ::Window other = 0;
    waitUntil(
        [&] {
            // There is no break, so a later and therefore lower window replaces an earlier one.
            for (const auto w : findWindows(d, wmClass))
                if (w != known)
                    other = w;
            return other != 0;
        },
        timeout);
    return other;
}

bool windowExists(Display &d, ::Window w) {
    return w != 0 && attributes(d, w).has_value();
}

bool isViewable(Display &d, ::Window w) {
    if (w == 0)
        return false;
    auto a = attributes(d, w);
    return a && a->map_state == IsViewable;
}

::Window parentWindow(Display &d, ::Window w) {
    ::Window parent = 0;
    // children() sets the parent to 0 when the query fails, so a vanished window needs no extra
    // check.
    children(d, w, &parent);
    return parent;
}

// ---- properties -----------------------------------------------------------------------------

std::string windowTitle(Display &d, ::Window w) {
    // The fallback depends on the property being absent or not in 8-bit format; an empty
    // _NET_WM_NAME is returned as an empty title.
    if (auto p = getProperty(d, w, atom(d, "_NET_WM_NAME")); p && p->format == 8)
        return std::string(p->bytes.begin(), p->bytes.end());
    if (auto p = getProperty(d, w, XA_WM_NAME); p && p->format == 8)
        return std::string(p->bytes.begin(), p->bytes.end());
    return {};
}

// For the bytes "xterm\0XTerm\0" the first NUL is at 5, giving "xterm"; the rest, "XTerm\0", is
// cut at its own NUL. A value without any NUL counts as the instance name alone.
std::pair<std::string, std::string> windowClass(Display &d, ::Window w) {
    auto p = getProperty(d, w, XA_WM_CLASS);
    if (!p || p->format != 8)
        return {};
    // Two NUL-terminated strings: instance name, then class.
    std::string all(p->bytes.begin(), p->bytes.end());
    auto nul = all.find('\0');
    if (nul == std::string::npos)
        return {all, {}};
    std::string second = all.substr(nul + 1);
    if (auto end = second.find('\0'); end != std::string::npos)
        second.resize(end);
    return {all.substr(0, nul), second};
}

std::vector<unsigned long> property32(Display &d, ::Window w, const std::string &name) {
    const auto p = getProperty(d, w, atom(d, name.c_str()));
    if (!p || p->format != 32)
        return {};
    return {p->values.begin(), p->values.end()};
}

std::vector<std::string> atomNames(Display &d, ::Window w, const std::string &name) {
    std::vector<std::string> names;
    for (const unsigned long value : property32(d, w, name)) {
        // A trap for each atom keeps the error of an invalid one from affecting the names after
        // it.
        ErrorTrap trap(d);
        char *atomName = XGetAtomName(d, Atom(value));
        if (atomName != nullptr) {
            names.emplace_back(atomName);
            XFree(atomName);
        }
    }
    return names;
}

::Window activeWindow(Display &d) {
    return detail::windowProperty(d, d.root(), "_NET_ACTIVE_WINDOW");
}

// ---- geometry -------------------------------------------------------------------------------

std::ostream &operator<<(std::ostream &os, const FrameExtents &e) {
    return os << "FrameExtents{left " << e.left << ", right " << e.right << ", top " << e.top
              << ", bottom " << e.bottom << "}";
}

Rect screenRect(Display &d) {
    return {0, 0, DisplayWidth(d.get(), d.screen()), DisplayHeight(d.get(), d.screen())};
}

// The position in the attributes is relative to the parent, which may be a frame, so the window's
// corner (0, 0) is translated to the root instead. The window can vanish between the two requests,
// hence the second check.
Rect clientRect(Display &d, ::Window w) {
    if (w == 0)
        return {};
    auto a = attributes(d, w);
    if (!a)
        return {};
    ErrorTrap trap(d);
    int x = 0, y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(d, w, d.root(), 0, 0, &x, &y, &child) || trap.failed())
        return {};
    return {x, y, a->width, a->height};
}

std::optional<FrameExtents> frameExtents(Display &d, ::Window w) {
    auto p = getProperty(d, w, atom(d, "_NET_FRAME_EXTENTS"));
    if (!p || p->format != 32 || p->values.size() < 4)
        return std::nullopt;
    // The property lists left, right, top, bottom, the same order as the fields of FrameExtents.
    return FrameExtents{int(p->values[0]), int(p->values[1]), int(p->values[2]), int(p->values[3])};
}

// A client at (100, 100) of 400x300 with extents left 1, right 1, top 24, bottom 1 gives (99, 76)
// and 402x325.
Rect outerRect(Display &d, ::Window w) {
    const Rect client = clientRect(d, w);
    const FrameExtents frame = frameExtents(d, w).value_or(FrameExtents{});
    return {client.x - frame.left, client.y - frame.top, client.width + frame.left + frame.right,
            client.height + frame.top + frame.bottom};
}

// ---- window manager style requests ----------------------------------------------------------

bool requestClose(Display &d, ::Window w) {
    const Atom deleteWindow = atom(d, "WM_DELETE_WINDOW");
    auto protocols = getProperty(d, w, atom(d, "WM_PROTOCOLS"));
    if (!protocols || protocols->format != 32 ||
        std::find(protocols->values.begin(), protocols->values.end(), long(deleteWindow)) ==
            protocols->values.end())
        return false;
    // Window managers send this straight to the client with an empty event mask.
    sendClientMessage(d, w, w, atom(d, "WM_PROTOCOLS"), NoEventMask,
                      {long(deleteWindow), long(CurrentTime)});
    return true;
}

// The two substructure masks on the root are what brings such a message to the window manager. The
// data is a timestamp followed by source 2, a pager.
void requestCloseViaWindowManager(Display &d, ::Window w) {
    sendClientMessage(d, d.root(), w, atom(d, "_NET_CLOSE_WINDOW"),
                      SubstructureRedirectMask | SubstructureNotifyMask, {long(CurrentTime), 2});
}

void minimise(Display &d, ::Window w) {
    sendClientMessage(d, d.root(), w, atom(d, "WM_CHANGE_STATE"),
                      SubstructureRedirectMask | SubstructureNotifyMask, {IconicState});
    // XSync returns once the server has processed the request; the window manager may still have
    // to act on it.
    XSync(d, False);
}

void activate(Display &d, ::Window w) {
    // Source 2: a pager or a taskbar, on the user's behalf.
    sendClientMessage(d, d.root(), w, atom(d, "_NET_ACTIVE_WINDOW"),
                      SubstructureRedirectMask | SubstructureNotifyMask, {2, long(CurrentTime), 0});
    XSync(d, False);
}

// The first item is the action, 1 to add and 0 to remove. Both directions travel in one message,
// so the window manager can change them together; the final 2 is the source.
void maximise(Display &d, ::Window w, bool on) {
    sendClientMessage(d, d.root(), w, atom(d, "_NET_WM_STATE"),
                      SubstructureRedirectMask | SubstructureNotifyMask,
                      {on ? 1 : 0, long(atom(d, "_NET_WM_STATE_MAXIMIZED_VERT")),
                       long(atom(d, "_NET_WM_STATE_MAXIMIZED_HORZ")), 2});
    XSync(d, False);
}

bool repaints(Display &d, ::Window w, Rect area, std::chrono::milliseconds timeout) {
    const Rect client = clientRect(d, w);
    XSetWindowAttributes attributes{};
    // Override-redirect keeps the window manager from framing or moving the cover, so it lands
    // exactly on the area.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(d.get(), d.screen());
    const ::Window cover = XCreateWindow(
        d, d.root(), client.x + area.x, client.y + area.y, static_cast<unsigned>(area.width),
        static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, cover);
    XSync(d, False);
    // Waits for the cover to show up on screen; otherwise the check below could pass on a picture
    // taken before anything was covered. The point (5, 5) lies inside the area only if that is at
    // least 6 pixels wide and high.
    waitUntil([&] { return grab(d, w, area).pixel(5, 5) == 0; }, 1s, 5ms);
    XDestroyWindow(d, cover);
    XSync(d, False);
    // One pixel of value 0 counts as not repainted, so the area must hold no pure black of the
    // program's own.
    return waitUntil(
        [&] {
            const auto image = grab(d, w, area);
            for (const auto pixel : image.pixels())
                if (pixel == 0)
                    return false;
            return true;
        },
        timeout, 5ms);
}

// The sizes are cast to unsigned and X refuses 0, so both must be positive.
void resize(Display &d, ::Window w, int width, int height) {
    XResizeWindow(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d, False);
}

void move(Display &d, ::Window w, int x, int y) {
    XMoveWindow(d, w, x, y);
    XSync(d, False);
}

} // namespace xharness
