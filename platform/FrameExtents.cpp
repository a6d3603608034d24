/*
 * Learns the size of the window frame by asking the window manager about a probe window that is
 * never mapped. After checking that a window manager has announced itself on the root window, it
 * sends the request, then polls the probe's property until four numbers are there or the patience
 * runs out. The calling thread is blocked meanwhile.
 */
#include "FrameExtents.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <chrono>
#include <thread>

namespace {

constexpr auto AnswerPatience = std::chrono::milliseconds(300);

bool WindowManagerRuns(Display *display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // The announcement counts only if the property holds exactly one window id.
    const bool found =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && count == 1;
    if (data != nullptr)
        XFree(data);
    return found;
}

bool ReadExtents(Display *display, Window window, Atom property, FrameExtents &extents) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type,
                                    &format, &count, &after, &data) == Success &&
                 type == XA_CARDINAL && format == 32 && count == 4;
    if (found) {
        // Xlib hands out format 32 data as an array of long, even where long has 64 bits, so it
        // must not be read as 32-bit integers. The order is left, right, top, bottom: 4, 4, 24, 4
        // means a title bar side of 24.
        const auto *values = reinterpret_cast<const long *>(data);
        extents = {static_cast<int>(values[0]), static_cast<int>(values[1]),
                   static_cast<int>(values[2]), static_cast<int>(values[3])};
    }
    if (data != nullptr)
        XFree(data);
    return found;
}

} // namespace

FrameExtents QueryFrameExtents() {
    FrameExtents extents;
    Display *display = fl_display;
    if (display == nullptr || !WindowManagerRuns(display))
        return extents;

    // A window that is never shown, for the window manager to tell us about.
    XSetWindowAttributes attributes{};
    // Without this mask the server would not report the change of the property, and the loop below
    // would rely on its sleeps alone.
    attributes.event_mask = PropertyChangeMask;
    const Window root = DefaultRootWindow(display);
    const Window probe = XCreateWindow(display, root, 0, 0, 100, 100, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWEventMask, &attributes);
    const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);

    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // Sent to the root window with the masks a window manager listens on; the probe is named
    // inside the event.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);

    const auto giveUp = std::chrono::steady_clock::now() + AnswerPatience;
    XEvent event;
    // A property event leads to another read at once; with none waiting, the loop sleeps 2 ms
    // before it reads again.
    while (!ReadExtents(display, probe, property, extents) &&
           std::chrono::steady_clock::now() < giveUp) {
        if (!XCheckTypedWindowEvent(display, probe, PropertyNotify, &event))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XDestroyWindow(display, probe);
    // Waits until the server has handled the destruction, so that the probe's last events are
    // already queued when the loop below removes them.
    XSync(display, False);
    // Drop what the probe left in the queue.
    while (XCheckWindowEvent(display, probe, PropertyChangeMask, &event)) {
    }
    return extents;
}
