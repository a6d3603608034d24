#include "FrameExtents.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/platform.H>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace {

constexpr auto AnswerPatience = std::chrono::milliseconds(300);

// A property of the root window or of one of ours, read in full: 32-bit items as longs, which is
// how Xlib hands them out.
class Property {
public:
    Property(Display *display, Window window, const char *name, Atom type) {
        const Atom property = XInternAtom(display, name, False);
        int format = 0;
        unsigned long after = 0;
        if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &type_, &format,
                               &count_, &after, &data_) != Success ||
            type_ != type || format != 32)
            count_ = 0;
    }
    ~Property() {
        if (data_ != nullptr)
            XFree(data_);
    }
    Property(const Property &) = delete;
    Property &operator=(const Property &) = delete;

    unsigned long size() const { return count_; }
    long operator[](unsigned long i) const { return reinterpret_cast<const long *>(data_)[i]; }

private:
    Atom type_ = None;
    unsigned long count_ = 0;
    unsigned char *data_ = nullptr;
};

bool WindowManagerRuns(Display *display) {
    return Property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW)
               .size() == 1;
}

bool WindowManagerSupports(Display *display, const char *name) {
    const Atom wanted = XInternAtom(display, name, False);
    const Property supported(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM);
    for (unsigned long i = 0; i < supported.size(); ++i)
        if (static_cast<Atom>(supported[i]) == wanted)
            return true;
    return false;
}

std::optional<FrameExtents> ReadExtents(Display *display, Window window) {
    const Property extents(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (extents.size() != 4)
        return std::nullopt;
    return FrameExtents{static_cast<int>(extents[0]), static_cast<int>(extents[1]),
                        static_cast<int>(extents[2]), static_cast<int>(extents[3])};
}

// The frame the running window manager would give a new window, or nothing when it does not say
// in time.
std::optional<FrameExtents> AskForFrameExtents(Display *display) {
    if (!WindowManagerSupports(display, "_NET_REQUEST_FRAME_EXTENTS"))
        return std::nullopt;

    // A window that is never shown, for the window manager to tell us about.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Window root = DefaultRootWindow(display);
    const Window probe = XCreateWindow(display, root, 0, 0, 100, 100, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWEventMask, &attributes);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);

    const auto giveUp = std::chrono::steady_clock::now() + AnswerPatience;
    std::optional<FrameExtents> extents;
    XEvent event;
    while (!(extents = ReadExtents(display, probe)) && std::chrono::steady_clock::now() < giveUp) {
        if (!XCheckTypedWindowEvent(display, probe, PropertyNotify, &event))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    // Drop what the probe left in the queue.
    while (XCheckWindowEvent(display, probe, PropertyChangeMask, &event)) {
    }
    return extents;
}

// The window's inside in root coordinates, as the server has it now.
ClientRect ClientRectOf(Display *display, Window window) {
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child) == 0)
        return {};
    return {x, y, attributes.width, attributes.height};
}

// The window that holds this one: a window manager's frame, or the root.
Window ParentOf(Display *display, Window window) {
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XFree(children);
    return parent;
}

} // namespace

ClientRect InsideOf(const ClientRect &outer, const FrameExtents &frame) {
    // Whether the frame's sides along one direction leave at least a pixel between them; the
    // window manager's numbers may be anything, so nothing here may overflow.
    const auto leavesRoom = [](int before, int after, int length) {
        return before >= 0 && after >= 0 && before < length && after < length - before;
    };
    if (!leavesRoom(frame.left, frame.right, outer.width) ||
        !leavesRoom(frame.top, frame.bottom, outer.height))
        return {outer.x, outer.y, std::max(outer.width, 1), std::max(outer.height, 1)};
    return {outer.x + frame.left, outer.y + frame.top, outer.width - frame.left - frame.right,
            outer.height - frame.top - frame.bottom};
}

FramedWindow::FramedWindow(Fl_Window &window, Placement place)
    : window_(window), place_(std::move(place)) {}

FramedWindow::~FramedWindow() {
    StopWatching();
}

void FramedWindow::Show(const std::function<void(unsigned long window)> &beforeMap) {
    Display *display = fl_display;
    const bool managed = WindowManagerRuns(display);
    Place(managed ? AskForFrameExtents(display).value_or(FrameExtents{}) : FrameExtents{});
    if (beforeMap) {
        // FLTK maps the window as it makes it; with the server held, the window manager handles
        // the map only once the window has all its properties.
        XGrabServer(display);
        window_.show();
        beforeMap(fl_xid(&window_));
        XUngrabServer(display);
        XFlush(display);
    } else {
        window_.show();
    }

    // Watch the window while it is shown: for the frame that the window manager running now
    // sets, which may differ from the one asked about (a dialog's often does) or may not have
    // been told at all, and for any window manager that takes the window over later. Look once
    // in case the frame is there already.
    const Window xid = fl_xid(&window_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, xid, &attributes);
    XSelectInput(display, xid,
                 attributes.your_event_mask | PropertyChangeMask | StructureNotifyMask);
    extentsAtom_ = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    // One handler for good: FLTK does not let a handler remove itself while it runs.
    static const bool handling = (Fl::add_system_handler(OnSystemEvent, nullptr), true);
    (void)handling;
    StopWatching();
    Watching().push_back(this);
    awaitingFrame_ = managed;
    FrameSet();
}

std::vector<FramedWindow *> &FramedWindow::Watching() {
    static std::vector<FramedWindow *> watching;
    return watching;
}

int FramedWindow::OnSystemEvent(void *event, void *) {
    const XEvent &x = *static_cast<const XEvent *>(event);
    const bool reparented = x.type == ReparentNotify;
    const bool propertySet = x.type == PropertyNotify && x.xproperty.state == PropertyNewValue;
    if (!reparented && !propertySet)
        return 0;
    const auto watching = Watching();
    for (FramedWindow *framed : watching) {
        const Window xid = fl_xid(&framed->window_);
        if (reparented && x.xreparent.event == xid && x.xreparent.window == xid)
            framed->Reparented(x.xreparent.parent);
        else if (propertySet && x.xproperty.window == xid &&
                 x.xproperty.atom == framed->extentsAtom_)
            framed->FrameSet();
    }
    return 0;
}

void FramedWindow::Reparented(unsigned long parent) {
    // Every window manager that frames a window puts it into a frame of its own before it tells
    // that frame. One that gives the window up (ending, restarting, or handing it to another)
    // puts it back onto the root and leaves no frame to wait for; the next frame is a new one
    // even under the same number, which a restarted window manager often gives it.
    if (parent == DefaultRootWindow(fl_display)) {
        awaitingFrame_ = false;
        placedIn_ = 0;
        frame_ = {};
    } else if (parent != placedIn_) {
        awaitingFrame_ = true;
    }
}

void FramedWindow::FrameSet() {
    const Window xid = fl_xid(&window_);
    const auto extents = ReadExtents(fl_display, xid);
    if (!extents)
        return;
    frame_ = *extents;
    if (!awaitingFrame_)
        return;
    awaitingFrame_ = false;
    placedIn_ = ParentOf(fl_display, xid);
    Place(*extents);
}

void FramedWindow::Place(const FrameExtents &frame) {
    const ClientRect client = place_(frame);
    const Window xid = fl_xid(&window_);
    if (xid != 0 && ClientRectOf(fl_display, xid) == client)
        return;
    // FLTK asks the server only for what differs from the last place it heard of, and a window
    // manager may have moved the window since.
    const bool heardOf = window_.x() == client.x && window_.y() == client.y &&
                         window_.w() == client.width && window_.h() == client.height;
    window_.resize(client.x, client.y, client.width, client.height);
    if (xid != 0 && heardOf)
        XMoveResizeWindow(fl_display, xid, client.x, client.y, static_cast<unsigned>(client.width),
                          static_cast<unsigned>(client.height));
}

void FramedWindow::StopWatching() {
    auto &watching = Watching();
    watching.erase(std::remove(watching.begin(), watching.end(), this), watching.end());
}
