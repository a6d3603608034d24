/*
 * Runs programs on an X display and tests them from outside: it starts processes and a virtual
 * server, finds windows, fakes input through XTEST and reads pixels back. Xvfb launches its server
 * as a Process, learns the display number through a pipe and can then add a window manager; a
 * Display opened on that name is what the other functions work with. Inspection of foreign windows
 * runs inside an ErrorTrap, which shares per-thread state with the one error handler. Screen
 * reading goes through XImage to 0xRRGGBB images, on which numbers are matched against digit
 * glyphs rendered by the same server.
 */
#include "XHarness.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. Process merges these variables with those of its
// caller.
extern char **environ;

namespace xharness {

namespace detail {
// Filled by renderDigits(), kept by the Display it was rendered on and compared with screen pixels
// by readNumber(). A glyph is cellWidth wide and ascent + descent high.
struct DigitTemplates {
    int cellWidth = 0;
    int ascent = 0;
    int descent = 0;
    Image glyphs[10]; // one cell per digit, black on white
};
} // namespace detail

namespace {

// ---- Xlib errors ----------------------------------------------------------------------------

thread_local int trapDepth = 0;
// The first error code since the innermost trap opened, 0 for none. Like trapDepth it is per
// thread, so a trap on one thread does not hide an error handled on another.
thread_local int trappedError = 0;

// Replaces Xlib's default handler, which would end the process. Inside a trap the error is
// recorded, outside it is printed, and either way the program goes on.
int onXError(::Display *dpy, XErrorEvent *event) {
    if (trapDepth > 0) {
        // Later errors are often consequences of the first, so the first code is kept.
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

// Swallows the X errors caused by requests made while it lives. Windows of the program under
// test can disappear between any two requests, so every inspection of a foreign window runs
// inside one of these.
class ErrorTrap {
public:
    explicit ErrorTrap(::Display *dpy) : dpy_(dpy) {
        XSync(dpy_, False); // report earlier errors outside the trap
        saved_ = trappedError;
        // Starting from 0 makes failed() report on this trap's own requests, not on those of an
        // enclosing one.
        trappedError = 0;
        ++trapDepth;
    }
    ~ErrorTrap() {
        // Errors arrive asynchronously. The sync must come before the depth drops, or an error
        // from the last request in the trap would be printed as an untrapped one.
        XSync(dpy_, False);
        --trapDepth;
        trappedError = saved_; // an enclosing trap does not see what this one handled
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // Costs a round trip: without the sync, the error of a request just made might not have
    // arrived yet.
    bool failed() const {
        XSync(dpy_, False);
        return trappedError != 0;
    }

private:
    ::Display *dpy_;
    int saved_ = 0;
};

Atom atom(Display &d, const char *name) {
    return XInternAtom(d, name, False);
}

// A property as fetched by getProperty(). The format decides which of the two vectors is filled,
// and `count` is the number of items, not of bytes.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    std::vector<unsigned char> bytes; // format 8
    std::vector<long> values;         // format 16 and 32 (Xlib hands these out as longs)
};

// Gives nothing for a missing property as well as for a vanished window, so callers need one check
// for both. They still have to look at the format, since any type is accepted.
std::optional<Property> getProperty(Display &d, ::Window w, Atom name) {
    ErrorTrap trap(d);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    // Offset and length are in 32-bit units, so this asks for at most 4 MiB from the start of the
    // value.
    int rc = XGetWindowProperty(d, w, name, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                                &count, &remaining, &data);
    // The type is None when the window lacks the property, although the call itself succeeds. Xlib
    // may still have allocated data, which has to be freed.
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
            // On 64-bit systems a long is 8 bytes although the item has 32 bits; stepping through
            // the data as int would give wrong values.
            auto *l = reinterpret_cast<long *>(data);
            p.values.assign(l, l + count);
        }
        XFree(data);
    }
    return p;
}

::Window windowProperty(Display &d, ::Window w, const char *name) {
    // Meant for properties holding one window id. A missing, empty or otherwise formatted property
    // gives 0, which is no valid window.
    auto p = getProperty(d, w, atom(d, name));
    if (!p || p->format != 32 || p->values.empty())
        return 0;
    return ::Window(static_cast<unsigned long>(p->values[0]));
}

// Compares byte by byte, ignoring case. Equal sizes must be checked first, as std::equal would
// otherwise read past the end of a shorter `b`.
bool iequals(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Lists the direct children from bottom to top. Some callers want just the parent, which the same
// request returns; it is set to 0 when the query fails.
std::vector<::Window> children(Display &d, ::Window w, ::Window *parentOut = nullptr) {
    ErrorTrap trap(d);
    ::Window root = 0, parent = 0;
    ::Window *kids = nullptr;
    unsigned int n = 0;
    std::vector<::Window> out;
    if (XQueryTree(d, w, &root, &parent, &kids, &n) && !trap.failed()) {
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

// The trap covers the window having been destroyed: the server then answers with an error, and the
// caller gets nullopt instead of a half-filled struct.
std::optional<XWindowAttributes> attributes(Display &d, ::Window w) {
    ErrorTrap trap(d);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || trap.failed())
        return std::nullopt;
    return a;
}

// Called before any input is faked, so a server without the extension gives a clear exception
// instead of a test waiting for a reaction that cannot come.
void requireXTest(Display &d) {
    if (!d.hasXTest())
        throw std::runtime_error("xharness: the X server " + d.name() + " has no XTEST extension");
}

// Turns the empty rectangle that clientRect() gives for a missing window into an exception. The
// buffer is ample: with 16 hex digits the text has 43 characters.
Rect requireClient(Display &d, ::Window w) {
    Rect c = clientRect(d, w);
    if (c.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "xharness: window 0x%lx is gone", w);
        throw std::runtime_error(text);
    }
    return c;
}

// Sends a format 32 message about one window to another: to the client itself for
// WM_DELETE_WINDOW, to the root for requests the window manager is to carry out. At most five
// values fit; the zeroed event supplies the others.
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

// ---- pixel conversion -----------------------------------------------------------------------

struct Channel {
    // Position and width of one colour in a pixel value: the mask 0xf800 gives shift 11 and 5
    // bits.
    int shift = 0;
    int bits = 0;

    // A zero mask has no lowest set bit, and shifting by the full width of the type would be
    // undefined. Leaving bits at 0 makes extract() return 0 for it.
    explicit Channel(unsigned long mask) {
        if (mask == 0)
            return;
        shift = std::countr_zero(mask);
        bits = std::popcount(mask >> shift);
    }
    int extract(unsigned long pixel) const {
        if (bits == 0)
            return 0;
        unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
        // Wide channels lose their low bits: the 10-bit value 1023 becomes 1023 >> 2 = 255.
        if (bits >= 8)
            return int(v >> (bits - 8));
        // Narrow channels are stretched to the full range: of 5 bits, 31 becomes 255 and 16
        // becomes 16 * 255 / 31 = 131. A plain shift would leave white at 248.
        return int(v * 255 / ((1ul << bits) - 1));
    }
};

// Copies `img` into `out` at (ox, oy), as 0xRRGGBB.
void convertImage(XImage *img, Visual *visual, Image &out, int ox, int oy) {
    // In the other visual classes a pixel is an index into a colormap, so taking it apart by masks
    // would give meaningless colours.
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        throw std::runtime_error("xharness: only TrueColor visuals are supported");
    Channel r(visual->red_mask), g(visual->green_mask), b(visual->blue_mask);
    for (int y = 0; y < img->height; ++y) {
        for (int x = 0; x < img->width; ++x) {
            // XGetPixel deals with the byte order and the bits per pixel of the image, so any
            // depth works here.
            unsigned long p = XGetPixel(img, x, y);
            out.setPixel(ox + x, oy + y, rgb(r.extract(p), g.extract(p), b.extract(p)));
        }
    }
}

// Right and bottom edges are exclusive, so rectangles that merely touch have nothing in common. An
// area 50 wide at x = -10 on a screen starting at 0 keeps x0 = 0, x1 = 40 and thus a width of 40.
Rect intersect(const Rect &a, const Rect &b) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Draws "0123456789" off screen with the server's own font, reads the pixels back and cuts them
// into ten cells. Text the program draws black on white in that font can then be compared pixel by
// pixel. Throws when the font is missing or unsuitable.
detail::DigitTemplates renderDigits(Display &d) {
    XFontStruct *font = XLoadQueryFont(d, "fixed");
    if (!font)
        throw std::runtime_error("xharness: core font \"fixed\" is not available on " + d.name());
    detail::DigitTemplates t;
    t.cellWidth = XTextWidth(font, "0", 1);
    t.ascent = font->ascent;
    t.descent = font->descent;
    // Matching cell by cell needs every digit to keep its ink inside its own cell.
    for (char c = '0'; c <= '9'; ++c) {
        int direction = 0, ascent = 0, descent = 0;
        XCharStruct extents{};
        // The cell width comes from "0" alone, so each digit is checked against it. Ink left of
        // the origin or beyond the advance width would spill into a neighbouring cell and spoil
        // both comparisons.
        XTextExtents(font, &c, 1, &direction, &ascent, &descent, &extents);
        if (extents.width != t.cellWidth || extents.lbearing < 0 ||
            extents.rbearing > t.cellWidth || extents.ascent > t.ascent ||
            extents.descent > t.descent) {
            XFreeFont(d, font);
            throw std::runtime_error(
                "xharness: digits of font \"fixed\" do not fit in equal cells");
        }
    }
    const int width = 10 * t.cellWidth;
    const int height = t.ascent + t.descent;
    // The default depth lets the image be converted with the default visual further down.
    Pixmap pixmap = XCreatePixmap(d, d.root(), unsigned(width), unsigned(height),
                                  unsigned(DefaultDepth(d.get(), d.screen())));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XSetFont(d, gc, font->fid);
    XSetForeground(d, gc, BlackPixel(d.get(), d.screen()));
    XSetBackground(d, gc, WhitePixel(d.get(), d.screen()));
    // ImageText paints the whole cell (ascent + descent high) in the background colour, so the
    // pixmap needs no clearing.
    XDrawImageString(d, pixmap, gc, 0, t.ascent, "0123456789", 10);
    XImage *img = XGetImage(d, pixmap, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    // The server objects are released before the image is checked, so a failed read leaves none of
    // them behind.
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
    XFreeFont(d, font);
    if (!img)
        throw std::runtime_error("xharness: cannot read back the digit glyphs");
    Image all(width, height);
    convertImage(img, DefaultVisual(d.get(), d.screen()), all, 0, 0);
    XDestroyImage(img);

    for (int digit = 0; digit < 10; ++digit) {
        Image &glyph = t.glyphs[digit];
        glyph = Image(t.cellWidth, height);
        bool ink = false;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < t.cellWidth; ++x) {
                // Cells lie side by side: with a width of 6, digit 3 starts at x = 18.
                uint32_t p = all.pixel(digit * t.cellWidth + x, y);
                glyph.setPixel(x, y, p);
                ink = ink || p != 0xffffff;
            }
        }
        // A blank template would match empty white background, and readNumber() would then report
        // digits where nothing is drawn.
        if (!ink)
            throw std::runtime_error("xharness: digit glyphs of font \"fixed\" came out blank");
    }
    return t;
}

// Each colour channel may differ by up to `tolerance`: 0x101010 matches 0x000000 from 16 on. The
// caller must make sure that the whole cell lies inside the image.
bool cellMatches(const Image &image, int x0, int y0, const Image &glyph, int tolerance) {
    for (int y = 0; y < glyph.height(); ++y) {
        for (int x = 0; x < glyph.width(); ++x) {
            uint32_t a = image.pixel(x0 + x, y0 + y);
            uint32_t b = glyph.pixel(x, y);
            if (a == b)
                continue;
            if (std::abs(red(a) - red(b)) > tolerance ||
                std::abs(green(a) - green(b)) > tolerance ||
                std::abs(blue(a) - blue(b)) > tolerance)
                return false;
        }
    }
    return true;
}

// ---- processes ------------------------------------------------------------------------------

int memoryFile(const char *name) {
    // Unlike a pipe, a memory file has no small buffer to fill up, so a child that writes much
    // does not block while nobody reads. Close-on-exec keeps this descriptor out of children; they
    // get duplicates as their standard streams.
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "xharness: memfd_create");
    return fd;
}

std::string readFile(int fd) {
    std::string text;
    if (fd < 0)
        return text;
    char buf[8192];
    off_t offset = 0;
    for (;;) {
        // The child's descriptor is a duplicate that shares the file offset with this one. Reading
        // at an explicit offset leaves that alone; read() would move the place where the child
        // writes next.
        ssize_t n = pread(fd, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
        offset += n;
    }
    return text;
}

// Setting the descriptor to -1 makes a second call do nothing, so it cannot close a number the
// system has given out again.
void closeFd(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

// ---- Rect / FrameExtents --------------------------------------------------------------------

std::ostream &operator<<(std::ostream &os, const Rect &r) {
    return os << "Rect{" << r.x << ", " << r.y << ", " << r.width << "x" << r.height << "}";
}

std::ostream &operator<<(std::ostream &os, const FrameExtents &e) {
    return os << "FrameExtents{left " << e.left << ", right " << e.right << ", top " << e.top
              << ", bottom " << e.bottom << "}";
}

// ---- Display --------------------------------------------------------------------------------

Display::Display(const std::string &name) {
    // The Xlib error handler belongs to the whole process, so it is installed once, before the
    // first connection, and not per Display.
    static std::once_flag handlerInstalled;
    std::call_once(handlerInstalled, [] { XSetErrorHandler(onXError); });

    // A null name makes Xlib use the DISPLAY variable.
    dpy_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!dpy_) {
        // XDisplayName() tells which display an empty name stands for.
        throw std::runtime_error(std::string("xharness: cannot open display \"") +
                                 XDisplayName(name.empty() ? nullptr : name.c_str()) + "\"");
    }
    // The name as Xlib resolved it, so that messages can tell the display even if none was given.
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

void Display::sync() const {
    XSync(dpy_, False);
}

// Rendered on first use, so a Display that reads no numbers does not need the font. If rendering
// throws, nothing is stored and the next call tries again. The reference lasts as long as the
// Display keeps the templates.
const detail::DigitTemplates &Display::digitTemplates() {
    if (!digits_)
        digits_ = std::make_unique<detail::DigitTemplates>(renderDigits(*this));
    return *digits_;
}

// ---- Process --------------------------------------------------------------------------------

Process::Process(const std::string &path, const std::vector<std::string> &args,
                 const Environment &env) {
    outFd_ = memoryFile("stdout");
    // The destructor does not run for an object whose constructor throws, so descriptors opened so
    // far must be closed by hand here and after a failed start.
    try {
        errFd_ = memoryFile("stderr");
    } catch (...) {
        closeFd(outFd_);
        throw;
    }

    // argv holds pointers into these strings. They are taken after the last insertion, since
    // growing the vector would invalidate them, and the strings must live until the spawn call
    // returns.
    std::vector<std::string> argStrings;
    argStrings.reserve(args.size() + 1);
    argStrings.push_back(path);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(argStrings.size() + 1);
    for (auto &a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Starts from this process's own environment, which the caller's entries then override. An
    // entry is split at its first '=', so a value may contain more of them; an entry without any
    // is dropped.
    Environment merged;
    for (char **e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto &[k, v] : env)
        merged[k] = v;
    std::vector<std::string> envStrings;
    envStrings.reserve(merged.size());
    for (const auto &[k, v] : merged)
        envStrings.push_back(std::string(k).append("=").append(v));
    std::vector<char *> envp;
    envp.reserve(envStrings.size() + 1);
    for (auto &e : envStrings)
        envp.push_back(e.data());
    // Like argv, the list must end with a null pointer, as its length is not passed along.
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input gives the child end of file at once, so it cannot wait for a
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates on 1 and 2 lose the close-on-exec flag and survive the exec, while the
    // originals are closed by it.
    posix_spawn_file_actions_adddup2(&actions, outFd_, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd_, 2);

    // The child starts with default signal dispositions and nothing blocked, whatever the test
    // runner did to its own.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // A process group of its own, so that whatever it starts in turn (dbus-run-session starts a
    // bus and a window manager) ends with it.
    posix_spawnattr_setpgroup(&attr, 0);
    // The attributes set above take effect only if their flags are given here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // Searches PATH when the name has no slash, as for "Xvfb". The error is returned, not put into
    // errno.
    int rc = posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        closeFd(outFd_);
        closeFd(errFd_);
        throw std::system_error(rc, std::generic_category(), "xharness: cannot start " + path);
    }
    // Since the child leads its own group, this number is also the group's id, which lets
    // terminate() and stop() signal the negative pid.
    pid_ = pid;
}

// Kills the child and all of its group that is left, so a test that ends by an exception does not
// leave them running.
Process::~Process() {
    terminate();
    closeFd(outFd_);
    closeFd(errFd_);
}

// Takes over the child and its descriptors. The source has to be emptied, or its destructor would
// kill the process now held here.
Process::Process(Process &&other) noexcept
    : pid_(other.pid_), status_(other.status_), outFd_(other.outFd_), errFd_(other.errFd_) {
    other.reset();
}

// The child held so far is killed and reaped before the new one is taken over. The self-assignment
// check keeps an object from killing its own child.
Process &Process::operator=(Process &&other) noexcept {
    if (this != &other) {
        terminate();
        closeFd(outFd_);
        closeFd(errFd_);
        pid_ = other.pid_;
        status_ = other.status_;
        outFd_ = other.outFd_;
        errFd_ = other.errFd_;
        other.reset();
    }
    return *this;
}

// Forgets the child without killing it or closing anything, so it is for use after another object
// has taken over.
void Process::reset() noexcept {
    pid_ = -1;
    status_.reset();
    outFd_ = -1;
    errFd_ = -1;
}

// Also reaps the child when it has exited and stores its status. From then on the pid is not used
// again, because the system may give it to another process.
bool Process::running() {
    if (pid_ < 0 || status_)
        return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG, 0 means that the child exists but has not exited.
    if (r == 0)
        return true;
    if (r < 0)
        throw std::system_error(errno, std::generic_category(), "xharness: waitpid");
    status_ = status;
    return false;
}

// Returns the raw wait status, to be read with WIFEXITED and its relatives, or nullopt when time
// runs out, in which case the process keeps running.
std::optional<int> Process::waitExit(std::chrono::milliseconds timeout) {
    if (pid_ < 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = 1ms;
    while (running()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The pauses grow from 1 ms over 2, 4, 8 and 16 to 20 ms: a short run is noticed quickly,
        // a long one costs little polling.
        pause = std::min(pause * 2, 20ms);
    }
    return status_;
}

// Reaches the process alone, not its group. The check first reaps a child that has exited, so no
// signal goes to a pid that may have been reused.
bool Process::sendSignal(int sig) {
    if (!running())
        return false;
    return kill(pid_, sig) == 0;
}

// Kills the whole group and waits for the process itself. May be called repeatedly: once the
// status is known, it is returned and no signal is sent.
std::optional<int> Process::terminate() {
    if (pid_ < 0)
        return std::nullopt;
    if (!status_) {
        // Until it is reaped, its process group cannot be anybody else's.
        kill(-pid_, SIGKILL);
        int status = 0;
        pid_t r;
        // Blocks without a timeout, which relies on SIGKILL being impossible to catch or ignore.
        do {
            r = waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r == pid_)
            status_ = status;
    }
    return status_;
}

// Asks the group to end with SIGTERM, waits up to `grace`, then lets terminate() kill the rest. A
// process that exited in time keeps its own status, as SIGKILL does not change one already dead;
// shutdown() depends on that.
std::optional<int> Process::stop(std::chrono::milliseconds grace) {
    if (running() && kill(-pid_, SIGTERM) == 0) {
        // The process itself exits, but stays unreaped, so that its group remains its own for
        // the SIGKILL below to reach whatever it left behind.
        waitUntil(
            [&] {
                siginfo_t info{};
                // WNOWAIT looks without reaping. While the child is still running, waitid()
                // succeeds and si_pid stays 0, which is why `info` is cleared before each call. An
                // error also ends the wait.
                return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                       info.si_pid == pid_;
            },
            grace, 5ms);
    }
    return terminate();
}

std::string Process::output() const {
    return readFile(outFd_);
}

std::string Process::errors() const {
    return readFile(errFd_);
}

// ---- Xvfb -----------------------------------------------------------------------------------

Xvfb::Xvfb(const XvfbOptions &options) : options_(options) {
    int fds[2];
    // Both ends start as close-on-exec, so the server does not inherit the read end.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "xharness: pipe2");
    // Only the write end goes to the server, which prints its display number there once it
    // accepts connections.
    fcntl(fds[1], F_SETFD, 0);

    const std::string screen = std::to_string(options_.width) + "x" +
                               std::to_string(options_.height) + "x" +
                               std::to_string(options_.depth);
    // The server inherits the write end under the same number, so that number can be passed as the
    // argument of -displayfd.
    try {
        server_ = std::make_unique<Process>(
            "Xvfb", std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                             screen, "-dpi", std::to_string(options_.dpi),
                                             "-nolisten", "tcp", "-noreset"});
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // With our copy of the write end closed, the server's exit shows as end of file. Otherwise a
    // server that fails at once would be noticed only at the timeout.
    close(fds[1]);

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
    // The number may arrive in pieces, so reading goes on until the newline. The time left is
    // worked out anew in each round, which keeps interruptions from extending the limit.
    while (text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        int rc = poll(&p, 1, int(left.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        char buf[64];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the server exited
        text.append(buf, size_t(n));
    }
    close(fds[0]);

    auto newline = text.find('\n');
    // No newline means a timeout or an exit, and a newline at 0 means no number before it. The
    // server is stopped before its error output is read, so the message holds all of it. A text of
    // "99\n" leads to the name ":99".
    if (newline == std::string::npos || newline == 0) {
        server_->terminate();
        throw std::runtime_error("xharness: Xvfb did not come up:\n" + server_->errors());
    }
    name_ = ":" + text.substr(0, newline);

    try {
        {
            Display d(name_);
            primeInput(d);
        }
    } catch (...) {
        // The constructor has not finished, so ~Xvfb() will not run. This call stops the server
        // and cleans up after it.
        shutdown();
        throw;
    }
}

Xvfb::~Xvfb() {
    shutdown();
}

// The window manager goes first, since it is a client of the server and would otherwise lose its
// connection while running. Nothing may escape from here, as the destructor calls it.
void Xvfb::shutdown() noexcept {
    try {
        if (wm_)
            wm_->stop(3s);
        wm_.reset();
        if (server_) {
            auto status = server_->stop(5s);
            // A server that had to be killed leaves its lock and socket behind.
            if (status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL &&
                name_.size() > 1) {
                // For ":99" the number is "99" and the files are /tmp/.X99-lock and
                // /tmp/.X11-unix/X99. Left in place, they could make the display look taken.
                const std::string number = name_.substr(1);
                unlink(("/tmp/.X" + number + "-lock").c_str());
                unlink(("/tmp/.X11-unix/X" + number).c_str());
            }
            server_.reset();
        }
    } catch (...) {
        // Process destructors still kill whatever is left.
    }
}

// Does nothing if a window manager is already held. `command` is the program followed by its
// arguments and must not be empty.
void Xvfb::startWindowManager(const std::vector<std::string> &command,
                              std::chrono::milliseconds timeout) {
    if (wm_)
        return;
    auto wm = std::make_unique<Process>(
        command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
        environment());
    Display d(name_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Also stops waiting when the process dies, so a wrong option fails at once and not after the
    // full timeout. That is why running() has to be asked again afterwards.
    bool up = waitUntil([&] { return windowManagerPresent(d) || !wm->running(); }, timeout, 20ms);
    if (up && wm->running()) {
        // Gets what is left of the same deadline, so both waits together stay within `timeout`.
        up = waitForWindowManager(d, std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - std::chrono::steady_clock::now()));
    }
    if (!up || !wm->running()) {
        wm->terminate();
        throw std::runtime_error("xharness: " + command.front() + " did not come up on " + name_ +
                                 ":\n" + wm->errors());
    }
    // Stored only when it is ready. On an exception before this point the local pointer's Process
    // kills the window manager.
    wm_ = std::move(wm);
}

// ---- waiting --------------------------------------------------------------------------------

bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate())
            return true;
        // The time is taken after the predicate has run, so a slow predicate counts against the
        // timeout.
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
    }
}

// ---- window manager -------------------------------------------------------------------------

::Window windowManagerCheckWindow(Display &d) {
    ::Window check = windowProperty(d, d.root(), "_NET_SUPPORTING_WM_CHECK");
    // A stale property from a window manager that has gone away points at a dead window, or at
    // one without the property pointing to itself.
    if (check == 0 || windowProperty(d, check, "_NET_SUPPORTING_WM_CHECK") != check)
        return 0;
    return check;
}

bool windowManagerPresent(Display &d) {
    return windowManagerCheckWindow(d) != 0;
}

// Waits in two steps under one deadline: first for the announcement on the root, then for a probe
// window to be managed.
bool waitForWindowManager(Display &d, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto remaining = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    };
    if (!waitUntil([&] { return windowManagerPresent(d); }, timeout, 20ms))
        return false;

    // Openbox announces itself before it handles map requests, and drops the ones that arrive
    // in between. Only a window it has actually taken over proves that it is ready, so map a
    // probe window (again, should a request get lost) until it is managed.
    ::Window probe = XCreateSimpleWindow(d, d.root(), 0, 0, 16, 16, 0, 0, 0);
    // XClassHint wants non-const strings, but Xlib only reads them here.
    XClassHint hint{const_cast<char *>("xharness-probe"), const_cast<char *>("XHarness")};
    XSetClassHint(d, probe, &hint);
    XStoreName(d, probe, "xharness probe");
    const Atom wmState = atom(d, "WM_STATE");
    // Reparenting window managers put the probe into a frame, others leave it on the root and just
    // set WM_STATE; either counts. Parent 0 means that the query failed and proves nothing.
    auto managed = [&] {
        ::Window parent = 0;
        children(d, probe, &parent);
        return (parent != 0 && parent != d.root()) || getProperty(d, probe, wmState).has_value();
    };
    bool ready = false;
    while (!ready && remaining().count() > 0) {
        XMapWindow(d, probe);
        XSync(d, False);
        // An attempt lasts at most 500 ms, or less near the deadline, before the map request is
        // repeated.
        ready = waitUntil(managed, std::min(remaining(), std::chrono::milliseconds(500)), 10ms);
        if (!ready) {
            // Mapping a window that is already mapped does nothing, so it is unmapped to make the
            // next round a new request.
            XUnmapWindow(d, probe);
            XSync(d, False);
        }
    }
    // Removed whether or not the wait succeeded, so that tests do not find the probe among their
    // windows.
    XDestroyWindow(d, probe);
    XSync(d, False);
    return ready;
}

std::string windowManagerName(Display &d) {
    ::Window check = windowManagerCheckWindow(d);
    return check ? windowTitle(d, check) : std::string();
}

// ---- finding windows ------------------------------------------------------------------------

namespace {

// Depth-first search from the top of the stack down. Windows that do not match, such as frames,
// and override-redirect ones are descended into, while a match ends the search in its branch.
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
            // A child of the root counts by its class alone. Deeper down WM_STATE is required as
            // well, because inner windows of a program may carry its class too.
            if ((iequals(resName, wmClass) || iequals(resClass, wmClass)) &&
                (parent == d.root() || getProperty(d, w, wmState))) {
                out.push_back(w);
                continue;
            }
        }
        collectClients(d, w, wmClass, wmState, out);
    }
}

} // namespace

std::vector<::Window> findWindows(Display &d, const std::string &wmClass) {
    std::vector<::Window> out;
    collectClients(d, d.root(), wmClass, atom(d, "WM_STATE"), out);
    return out;
}

::Window findWindow(Display &d, const std::string &wmClass, std::chrono::milliseconds timeout) {
    ::Window found = 0;
    waitUntil(
        [&] {
            // Searches the whole tree again on each poll, so the result is the window on top at
            // that moment, and 0 if the last search found nothing.
            auto all = findWindows(d, wmClass);
            found = all.empty() ? 0 : all.front();
            return found != 0;
        },
        timeout, 50ms);
    return found;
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

// Takes the first of the two properties that exists in 8-bit format, even if it is empty. The
// result is also empty when the window is gone.
std::string windowTitle(Display &d, ::Window w) {
    if (auto p = getProperty(d, w, atom(d, "_NET_WM_NAME")); p && p->format == 8)
        return std::string(p->bytes.begin(), p->bytes.end());
    if (auto p = getProperty(d, w, XA_WM_NAME); p && p->format == 8)
        return std::string(p->bytes.begin(), p->bytes.end());
    return {};
}

// Splits "app\0App\0" at index 3 into "app" and "App". The second part is cut at its own NUL, as
// the terminator belongs to the property's value. Without any NUL the whole value is the instance
// name.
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
        // The trap is renewed for each atom, so an invalid one is skipped without spoiling the
        // rest.
        ErrorTrap trap(d);
        char *atomName = XGetAtomName(d, Atom(value));
        if (atomName != nullptr) {
            names.emplace_back(atomName);
            XFree(atomName);
        }
    }
    return names;
}

// ---- geometry -------------------------------------------------------------------------------

Rect screenRect(Display &d) {
    return {0, 0, DisplayWidth(d.get(), d.screen()), DisplayHeight(d.get(), d.screen())};
}

// Takes the size from the attributes but the position from a translation of (0, 0), because the
// attributes give it relative to the parent, often a frame. The window may vanish between the two
// requests, so both are checked.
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

::Window topLevelAncestor(Display &d, ::Window w) {
    if (w == 0 || w == d.root())
        return 0;
    // Climbs from parent to parent until the next one is the root. For a client inside a frame
    // that yields the frame, for an unframed one the window itself. A failed query gives parent 0
    // and ends the climb.
    for (;;) {
        ::Window parent = 0;
        children(d, w, &parent);
        if (parent == 0)
            return 0;
        if (parent == d.root())
            return w;
        w = parent;
    }
}

// Fewer than four values count as no extents. The order left, right, top, bottom is that of the
// struct's fields.
std::optional<FrameExtents> frameExtents(Display &d, ::Window w) {
    auto p = getProperty(d, w, atom(d, "_NET_FRAME_EXTENTS"));
    if (!p || p->format != 32 || p->values.size() < 4)
        return std::nullopt;
    return FrameExtents{int(p->values[0]), int(p->values[1]), int(p->values[2]), int(p->values[3])};
}

// The sides widen the client rectangle and the top moves it up: a client at (10, 30) of 200x100
// with extents 2, 2, 20, 2 gives (8, 10) and 204x122.
Rect outerRect(Display &d, ::Window w) {
    const Rect client = clientRect(d, w);
    const FrameExtents frame = frameExtents(d, w).value_or(FrameExtents{});
    return {client.x - frame.left, client.y - frame.top, client.width + frame.left + frame.right,
            client.height + frame.top + frame.bottom};
}

::Window activeWindow(Display &d) {
    return windowProperty(d, d.root(), "_NET_ACTIVE_WINDOW");
}

// ---- input ----------------------------------------------------------------------------------

void moveTo(Display &d, ::Window w, int x, int y) {
    // Window coordinates become root coordinates through the client's current position. XTEST
    // moves the real pointer, so whatever window lies there gets the event, even if it covers `w`.
    requireXTest(d);
    Rect c = requireClient(d, w);
    XTestFakeMotionEvent(d, d.screen(), c.x + x, c.y + y, CurrentTime);
    XSync(d, False);
}

void buttonDown(Display &d, unsigned button) {
    requireXTest(d);
    // Acts where the pointer is, so moveTo() comes first. The last argument of the XTEST calls is
    // a delay, and CurrentTime is 0, meaning none. The button stays pressed until buttonUp().
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XSync(d, False);
}

void buttonUp(Display &d, unsigned button) {
    requireXTest(d);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
}

// moveTo() checks the extension and the window before anything is pressed. Press and release are
// queued together and sent to the server by the sync.
void click(Display &d, ::Window w, int x, int y, unsigned button) {
    moveTo(d, w, x, y);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
}

// Types into whatever window has the keyboard focus. Returns false if the current layout lacks the
// key; all lookups come before the first event, so nothing is left pressed then.
bool key(Display &d, ::KeySym keysym, bool shift) {
    requireXTest(d);
    KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0)
        return false;
    // Upper-case letters and the like live on the shifted level of their key.
    if (XkbKeycodeToKeysym(d, code, 0, 0) != keysym && XkbKeycodeToKeysym(d, code, 0, 1) == keysym)
        shift = true;
    KeyCode shiftCode = shift ? XKeysymToKeycode(d, XK_Shift_L) : 0;
    if (shift && shiftCode == 0)
        return false;
    if (shift)
        XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    // Shift is released after the key, so the program sees the whole stroke with the modifier
    // down.
    if (shift)
        XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
    XSync(d, False);
    return true;
}

// Sends one stroke of Shift and a motion to the place where the pointer already is, so input
// passes through XTEST while key state and position end up as they were. Xvfb does this on its
// first connection.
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

// Presses the modifiers in the given order and releases them in reverse: Control, Shift, then S
// ends with S, Shift, Control. Unlike key(), it adds no Shift by itself, so a symbol on a shifted
// level needs it among the modifiers.
bool keyChord(Display &d, std::initializer_list<::KeySym> modifiers, ::KeySym keysym) {
    requireXTest(d);
    std::vector<KeyCode> mods;
    // All codes are looked up before anything is pressed, so a missing key cannot leave a modifier
    // held down.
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
    for (auto it = mods.rbegin(); it != mods.rend(); ++it)
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return true;
}

// ---- window manager style requests ----------------------------------------------------------

bool requestClose(Display &d, ::Window w) {
    // A client that does not list the protocol would not act on the message, so the caller is told
    // by false and nothing is sent.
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

// Goes to the root with the masks through which window managers receive requests. Source 2 marks
// it as coming from a pager, that is, from the user.
void requestCloseViaWindowManager(Display &d, ::Window w) {
    sendClientMessage(d, d.root(), w, atom(d, "_NET_CLOSE_WINDOW"),
                      SubstructureRedirectMask | SubstructureNotifyMask, {long(CurrentTime), 2});
}

// Source 2 stands for a pager. The third value names the window that is active now, 0 if there is
// none.
void activate(Display &d, ::Window w) {
    sendClientMessage(d, d.root(), w, atom(d, "_NET_ACTIVE_WINDOW"),
                      SubstructureRedirectMask | SubstructureNotifyMask,
                      {2, long(CurrentTime), long(activeWindow(d))});
}

// ---- reading the screen ---------------------------------------------------------------------

bool Image::savePpm(const std::string &path) const {
    // Writes binary PPM: a text header, then three bytes for each pixel, row by row. A short write
    // ends the loop and makes the result false.
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width_, height_);
    std::vector<unsigned char> row(size_t(width_) * 3);
    bool ok = true;
    for (int y = 0; y < height_ && ok; ++y) {
        for (int x = 0; x < width_; ++x) {
            uint32_t p = pixel(x, y);
            row[size_t(x) * 3] = static_cast<unsigned char>(red(p));
            row[size_t(x) * 3 + 1] = static_cast<unsigned char>(green(p));
            row[size_t(x) * 3 + 2] = static_cast<unsigned char>(blue(p));
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // fclose() comes first in the condition, so the file is closed even after a failed write. Its
    // own result matters because buffered data may be written only now.
    return std::fclose(f) == 0 && ok;
}

// Reads what is visible on screen, including windows that cover the wanted one. The image has the
// size of `area`; parts beyond the screen keep the colour `outside`.
Image grabRoot(Display &d, Rect area, uint32_t outside) {
    if (area.empty())
        return {};
    Image out(area.width, area.height, outside);
    // The server refuses to read beyond the edges of the root, so the request is limited to the
    // visible part.
    Rect visible = intersect(area, screenRect(d));
    if (visible.empty())
        return out;
    XImage *img = nullptr;
    {
        ErrorTrap trap(d);
        img = XGetImage(d, d.root(), visible.x, visible.y, unsigned(visible.width),
                        unsigned(visible.height), AllPlanes, ZPixmap);
        // failed() must be asked while the trap lives. The image is dropped on an error, so that
        // one null check below covers both kinds of failure.
        if (trap.failed() && img) {
            XDestroyImage(img);
            img = nullptr;
        }
    }
    if (!img)
        throw std::runtime_error("xharness: XGetImage on the root window failed");
    // Shifts the visible part to its place in the result: for an area starting at x = -10 it
    // begins in column 10.
    convertImage(img, DefaultVisual(d.get(), d.screen()), out, visible.x - area.x,
                 visible.y - area.y);
    XDestroyImage(img);
    return out;
}

Image grabScreen(Display &d) {
    return grabRoot(d, screenRect(d));
}

// `area` is relative to the client area but not clipped to it, so a part that reaches beyond shows
// what is next to the window.
Image grab(Display &d, ::Window w, Rect area) {
    Rect c = requireClient(d, w);
    return grabRoot(d, {c.x + area.x, c.y + area.y, area.width, area.height});
}

Image grabClient(Display &d, ::Window w) {
    Rect c = requireClient(d, w);
    return grabRoot(d, c);
}

// Reads from the window itself instead of the root, and so converts with the window's own visual,
// which may differ from the default one. The server refuses this for a window that is not
// viewable, which ends in the second exception.
Image grabWindowContents(Display &d, ::Window w) {
    const auto a = attributes(d, w);
    if (!a)
        throw std::runtime_error("xharness: the window is gone");
    XImage *img = nullptr;
    {
        ErrorTrap trap(d);
        img = XGetImage(d, w, 0, 0, unsigned(a->width), unsigned(a->height), AllPlanes, ZPixmap);
        if (trap.failed() && img) {
            XDestroyImage(img);
            img = nullptr;
        }
    }
    if (!img)
        throw std::runtime_error("xharness: XGetImage on the window failed");
    Image out(a->width, a->height);
    convertImage(img, a->visual, out, 0, 0);
    XDestroyImage(img);
    return out;
}

// ---- reading drawn numbers ------------------------------------------------------------------

CellMetrics digitCell(Display &d) {
    const auto &t = d.digitTemplates();
    return {t.cellWidth, t.ascent, t.descent};
}

// (x, y) is the top left corner of the first cell, not the baseline. Reads cell by cell to the
// right and stops at the first that matches no digit: with cells 6 wide, "42" at x = 10 is read at
// 10 and 16 and ends at 22. An empty string means no number there.
std::string readNumber(Display &d, const Image &image, int x, int y, int tolerance) {
    const auto &t = d.digitTemplates();
    const int height = t.ascent + t.descent;
    std::string digits;
    // Together with the loop's limit on the right edge this keeps cellMatches() inside the image.
    if (x < 0 || y < 0 || y + height > image.height())
        return digits;
    for (int cx = x; cx + t.cellWidth <= image.width(); cx += t.cellWidth) {
        int match = -1;
        // The lowest matching digit wins, so a large tolerance can make similar shapes read as the
        // smaller one.
        for (int digit = 0; digit < 10 && match < 0; ++digit) {
            if (cellMatches(image, cx, y, t.glyphs[digit], tolerance))
                match = digit;
        }
        if (match < 0)
            break;
        digits.push_back(char('0' + match));
    }
    return digits;
}

// Grabs one strip, a cell high, from x to the right edge of the client area, so the length of the
// number need not be known. Positions without room for a whole cell give an empty string.
std::string readNumber(Display &d, ::Window w, int x, int y, int tolerance) {
    const auto &t = d.digitTemplates();
    Rect c = requireClient(d, w);
    const int width = c.width - x;
    if (x < 0 || y < 0 || width < t.cellWidth || y + t.ascent + t.descent > c.height)
        return {};
    Image strip = grab(d, w, {x, y, width, t.ascent + t.descent});
    return readNumber(d, strip, 0, 0, tolerance);
}

// ---- buttons --------------------------------------------------------------------------------

uint32_t darkestPixel(Display &d, ::Window w, Rect area, int inset) {
    // The inset keeps the button's border out of the search: an 80x24 button with inset 3 leaves
    // 74x18.
    Rect inner{area.x + inset, area.y + inset, area.width - 2 * inset, area.height - 2 * inset};
    if (inner.empty())
        throw std::invalid_argument("xharness: nothing left of the area after the inset");
    Image img = grab(d, w, inner);
    uint32_t darkest = 0xffffff;
    // One above the highest level, so the first pixel is taken even if it is white.
    int darkestLevel = 256;
    for (uint32_t p : img.pixels()) {
        // The brightest channel decides, so pure blue counts as 255 and not as dark. Of equally
        // dark pixels the first is kept.
        int level = std::max({red(p), green(p), blue(p)});
        if (level < darkestLevel) {
            darkestLevel = level;
            darkest = p;
        }
    }
    return darkest;
}

// Judges by the label: some pixel inside must have all channels below `darkLimit`. Checking one is
// enough, because darkestPixel() returns the pixel with the lowest maximum; if that one fails, so
// do the others.
bool buttonLooksEnabled(Display &d, ::Window w, Rect button, int inset, int darkLimit) {
    uint32_t p = darkestPixel(d, w, button, inset);
    return red(p) < darkLimit && green(p) < darkLimit && blue(p) < darkLimit;
}

} // namespace xharness
