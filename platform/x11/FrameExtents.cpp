#include "FrameExtents.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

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

} // namespace

FramedWindow::FramedWindow(Fl_Window &window, Placement place)
    : window_(window), place_(std::move(place)) {}

FramedWindow::~FramedWindow() {
    StopWatching();
}

void FramedWindow::Show(const std::function<void(unsigned long window)> &beforeMap) {
    Display *display = fl_display;
    const bool managed = WindowManagerRuns(display);
    assumed_ = managed ? AskForFrameExtents(display).value_or(FrameExtents{}) : FrameExtents{};
    Place(assumed_);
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
    if (!managed)
        return;

    // The frame the window really gets may differ from the one asked about (a dialog's often
    // does), or may not have been told at all: watch the mapped window for it, and look once in
    // case it is already there.
    const Window xid = fl_xid(&window_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, xid, &attributes);
    XSelectInput(display, xid, attributes.your_event_mask | PropertyChangeMask);
    extentsAtom_ = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    // One handler for good: FLTK does not let a handler remove itself while it runs.
    static const bool handling = (Fl::add_system_handler(OnSystemEvent, nullptr), true);
    (void)handling;
    Watching().push_back(this);
    FrameSet();
}

std::vector<FramedWindow *> &FramedWindow::Watching() {
    static std::vector<FramedWindow *> watching;
    return watching;
}

int FramedWindow::OnSystemEvent(void *event, void *) {
    const XEvent &x = *static_cast<const XEvent *>(event);
    if (x.type != PropertyNotify || x.xproperty.state != PropertyNewValue)
        return 0;
    const auto watching = Watching();
    for (FramedWindow *framed : watching)
        if (x.xproperty.window == fl_xid(&framed->window_) &&
            x.xproperty.atom == framed->extentsAtom_)
            framed->FrameSet();
    return 0;
}

void FramedWindow::FrameSet() {
    const auto extents = ReadExtents(fl_display, fl_xid(&window_));
    if (!extents)
        return;
    StopWatching();
    if (*extents != assumed_)
        Place(*extents);
}

void FramedWindow::Place(const FrameExtents &frame) {
    const ClientRect client = place_(frame);
    window_.resize(client.x, client.y, client.width, client.height);
}

void FramedWindow::StopWatching() {
    auto &watching = Watching();
    watching.erase(std::remove(watching.begin(), watching.end(), this), watching.end());
}
