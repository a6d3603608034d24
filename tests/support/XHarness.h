// End-to-end test harness: drives a real program in a real X server.
//
// Everything here talks to the X server the way a user (or a window manager) would: input goes
// through the XTEST extension, the screen is read back with XGetImage on the root window, and
// close/activate requests are the same client messages a window manager or pager sends.
//
// Xlib errors: the first Display opened installs a process-wide, non-fatal Xlib error handler.
// Errors raised while the harness inspects windows that may vanish at any time are swallowed;
// any other error is printed to stderr instead of terminating the test process.
//
// Lifetime: destroy every Display connected to an Xvfb before that Xvfb (declare the Xvfb
// first). Xlib terminates the process on I/O errors, which is what closing a connection to a
// server that is already gone amounts to.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

// Xlib's connection type, under the name Xlib gives it. Xlib.h itself stays out of this
// header: its macros (None, Bool, Status, True, False, ...) break other headers, Google Test's
// among them.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier)

namespace xharness {

using namespace std::chrono_literals;

// The same types as Xlib's Window and KeySym.
using Window = unsigned long;
using KeySym = unsigned long;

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

// Border widths a window manager reports in _NET_FRAME_EXTENTS.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    bool operator==(const FrameExtents &) const = default;
};

std::ostream &operator<<(std::ostream &os, const FrameExtents &e);

namespace detail {
struct DigitTemplates;
}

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

    // Round trip: everything sent so far has been processed by the server.
    void sync() const;

    // Digit glyphs for readNumber(), rendered once per connection (internal).
    const detail::DigitTemplates &digitTemplates();

private:
    _XDisplay *dpy_ = nullptr;
    std::string name_;
    bool hasXTest_ = false;
    std::unique_ptr<detail::DigitTemplates> digits_;
};

// A child process started with posix_spawn, in a process group of its own. stdin is /dev/null;
// stdout and stderr are captured in memory files and can be read at any time. The destructor
// kills (SIGKILL) its process group and reaps it.
class Process {
public:
    using Environment = std::map<std::string, std::string>;

    // `path` is looked up in PATH when it contains no slash. `env` adds to or overrides the
    // inherited environment (e.g. {{"DISPLAY", ":5"}}). Throws std::system_error when the
    // program cannot be started.
    explicit Process(const std::string &path, const std::vector<std::string> &args = {},
                     const Environment &env = {});
    ~Process();
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }

    // True until the process has exited (reaps it when it has).
    bool running();

    // Waits for the process to exit. Returns the raw wait status (use WIFEXITED, WEXITSTATUS,
    // WIFSIGNALED, WTERMSIG), or nullopt when it is still running after `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

    // Raw wait status once the process has been reaped.
    std::optional<int> exitStatus() const { return status_; }

    bool sendSignal(int sig);

    // SIGKILL to its process group, and reap. Returns the wait status (nullopt for a moved-from
    // object).
    std::optional<int> terminate();

    // SIGTERM to its process group, wait up to `grace` for the process to exit, then SIGKILL to
    // the group, for whatever is left of it. Returns the wait status.
    std::optional<int> stop(std::chrono::milliseconds grace);

    // Everything written to stdout / stderr so far.
    std::string output() const;
    std::string errors() const;

private:
    void reset() noexcept;

    pid_t pid_ = -1;
    std::optional<int> status_;
    int outFd_ = -1;
    int errFd_ = -1;
};

struct XvfbOptions {
    int width = 1024;
    int height = 768;
    int depth = 24;
    int dpi = 96;
    std::chrono::milliseconds startTimeout = 20s;
};

// A private Xvfb on a free display number, optionally with a window manager running on it.
// Throws std::runtime_error when the server (or the window manager) does not come up.
class Xvfb {
public:
    explicit Xvfb(const XvfbOptions &options = XvfbOptions());
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    // ":N"
    const std::string &displayName() const { return name_; }
    const XvfbOptions &options() const { return options_; }

    // Environment for a program that should run on this server.
    Process::Environment environment() const { return {{"DISPLAY", name_}}; }

    // Starts a window manager, {"openbox", "--sm-disable"} say, and waits until it manages new
    // windows.
    void startWindowManager(const std::vector<std::string> &command,
                            std::chrono::milliseconds timeout = 60s);
    bool hasWindowManager() const { return wm_ != nullptr; }

    Process &server() { return *server_; }
    Process *windowManager() { return wm_.get(); }

private:
    void shutdown() noexcept;

    XvfbOptions options_;
    std::string name_;
    std::unique_ptr<Process> server_;
    std::unique_ptr<Process> wm_;
};

// ---- waiting --------------------------------------------------------------------------------

// Polls `predicate` until it returns true or `timeout` has passed; it is always evaluated at
// least once, and once more at the deadline.
bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = 20ms);

// ---- window manager -------------------------------------------------------------------------

// The EWMH check window of a running window manager, or 0.
Window windowManagerCheckWindow(Display &d);
// A window manager has announced itself (_NET_SUPPORTING_WM_CHECK). That alone does not mean
// it handles new windows yet; see waitForWindowManager().
bool windowManagerPresent(Display &d);
// Waits until a window manager is present and has taken over a probe window of ours, i.e. it
// will manage the next window that gets mapped. Call this before starting the program when the
// window manager was started just before.
bool waitForWindowManager(Display &d, std::chrono::milliseconds timeout);
// _NET_WM_NAME of the running window manager ("Openbox"), empty without one.
std::string windowManagerName(Display &d);

// ---- finding windows ------------------------------------------------------------------------

// All viewable top-level client windows whose WM_CLASS name or class equals `wmClass`
// (case-insensitive), topmost first. Top-level client means: not override-redirect, and either
// a child of the root or carrying WM_STATE (i.e. reparented by a window manager).
std::vector<Window> findWindows(Display &d, const std::string &wmClass);

// Waits for such a window; returns the topmost match, or 0 on timeout.
Window findWindow(Display &d, const std::string &wmClass, std::chrono::milliseconds timeout = 10s);

bool windowExists(Display &d, Window w);
bool isViewable(Display &d, Window w);

// _NET_WM_NAME (UTF-8), falling back to WM_NAME.
std::string windowTitle(Display &d, Window w);

// WM_CLASS as {res_name, res_class}.
std::pair<std::string, std::string> windowClass(Display &d, Window w);

// A property of 32-bit items (windows, atoms, cardinals), as its values; empty when the window
// has no such property.
std::vector<unsigned long> property32(Display &d, Window w, const std::string &name);

// The names of the atoms an atom-list property holds (_NET_WM_WINDOW_TYPE, say).
std::vector<std::string> atomNames(Display &d, Window w, const std::string &name);

// ---- geometry -------------------------------------------------------------------------------

Rect screenRect(Display &d);

// The window's inside (client area) in root coordinates.
Rect clientRect(Display &d, Window w);

// The ancestor of `w` that is a child of the root: the window manager's frame, or `w` itself
// when there is no window manager. Returns 0 when `w` is gone.
Window topLevelAncestor(Display &d, Window w);

// _NET_FRAME_EXTENTS as set by the window manager, if any.
std::optional<FrameExtents> frameExtents(Display &d, Window w);

// The window's outer rectangle in root coordinates, as the window manager tells it: the client
// area with _NET_FRAME_EXTENTS around it, or the client area alone when there are none. This
// is what the user sees; the window manager's own frame window may be larger (mutter's holds
// invisible borders to grab for resizing).
Rect outerRect(Display &d, Window w);

// _NET_ACTIVE_WINDOW on the root (0 when unset or without a window manager).
Window activeWindow(Display &d);

// ---- input (XTEST) --------------------------------------------------------------------------
// Coordinates are relative to the client area of `w`. All functions XSync before returning, so
// the server has processed the events. That is not the same as the program having received
// them: under a window manager a click on a client is held by the manager's passive grab
// (click to focus) until it replays it. Wait for the effect, never assume it. They throw
// std::runtime_error when the server lacks XTEST or the window is gone.

void moveTo(Display &d, Window w, int x, int y);
void click(Display &d, Window w, int x, int y, unsigned button = 1);
void buttonDown(Display &d, unsigned button = 1);
void buttonUp(Display &d, unsigned button = 1);

// Press and release `keysym`, holding Shift when asked to or when the keysym is only reachable
// through Shift. Returns false when no key produces `keysym`.
bool key(Display &d, KeySym keysym, bool shift = false);

// The first XTEST key event on a fresh server switches the core keyboard over to the XTEST
// device, and every client gets a MappingNotify for it. Openbox answers that by dropping and
// re-establishing its key bindings, so a chord like Alt+F4 sent shortly afterwards may reach
// the focused window instead. primeInput() gets that switch over with: a Shift tap and a pointer
// motion to where the pointer already is. The Xvfb class calls it before anything else runs.
// For a server started elsewhere, call primeInput() and then waitForWindowManager() (whose
// probe window openbox handles only after the MappingNotify) before the first test.
void primeInput(Display &d);

// Press the modifiers in order, tap `keysym`, release the modifiers in reverse order
// (e.g. keyChord(d, {XK_Alt_L}, XK_F4)). Returns false when a keysym has no key.
bool keyChord(Display &d, std::initializer_list<KeySym> modifiers, KeySym keysym);

// ---- window manager style requests ----------------------------------------------------------

// Sends WM_PROTOCOLS/WM_DELETE_WINDOW to the client, exactly as a window manager does when the
// user closes a window. Returns false (and sends nothing) if the client does not take part in
// WM_DELETE_WINDOW.
bool requestClose(Display &d, Window w);

// Asks the window manager to close the window (_NET_CLOSE_WINDOW to the root).
void requestCloseViaWindowManager(Display &d, Window w);

// _NET_ACTIVE_WINDOW request with source indication 2 (pager), as a taskbar sends it. Needs a
// window manager to have any effect.
void activate(Display &d, Window w);

// ---- reading the screen ---------------------------------------------------------------------

// Pixels as 0xRRGGBB.
class Image {
public:
    Image() = default;
    Image(int width, int height, uint32_t fill = 0)
        : width_(width), height_(height), pixels_(size_t(width) * size_t(height), fill) {}

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return pixels_.empty(); }
    uint32_t pixel(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
    void setPixel(int x, int y, uint32_t rgb) {
        pixels_[size_t(y) * size_t(width_) + size_t(x)] = rgb;
    }
    const std::vector<uint32_t> &pixels() const { return pixels_; }

    // Binary PPM (P6), handy when a test fails: `convert a.ppm a.png`.
    bool savePpm(const std::string &path) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
};

constexpr int red(uint32_t rgb) {
    return int((rgb >> 16) & 0xff);
}
constexpr int green(uint32_t rgb) {
    return int((rgb >> 8) & 0xff);
}
constexpr int blue(uint32_t rgb) {
    return int(rgb & 0xff);
}
constexpr uint32_t rgb(int r, int g, int b) {
    return (uint32_t(r & 0xff) << 16) | (uint32_t(g & 0xff) << 8) | uint32_t(b & 0xff);
}

// What is on screen in `area` (root coordinates). Parts outside the screen read as `outside`.
Image grabRoot(Display &d, Rect area, uint32_t outside = 0);

// Whole screen.
Image grabScreen(Display &d);

// What is on screen over `area`, given in client coordinates of `w`. Whatever covers the
// window (another window, a menu) is what gets read: this is the user's view.
Image grab(Display &d, Window w, Rect area);

// Same, for the whole client area of `w`.
Image grabClient(Display &d, Window w);

// What the window itself holds, whatever covers it; for a server whose root window shows no
// other windows, as a rootless Xwayland's does not.
Image grabWindowContents(Display &d, Window w);

// ---- reading drawn numbers ------------------------------------------------------------------

// Cell metrics of the core font "fixed" (6x13 with ascent 11, descent 2 on Xvfb).
struct CellMetrics {
    int width = 0;
    int ascent = 0;
    int descent = 0;
    int height() const { return ascent + descent; }
};

CellMetrics digitCell(Display &d);

// Reads the decimal number drawn with the core font "fixed" (ImageText, black on white) whose
// first character cell has its top-left corner at (x, y) in client coordinates of `w`. Cells
// are compared pixel for pixel with the glyphs the server renders for '0'..'9'; reading stops at
// the first cell that is not exactly a digit. Returns "" when the first cell holds no digit.
// `tolerance` allows that much difference per colour channel (0: exact).
std::string readNumber(Display &d, Window w, int x = 10, int y = 10, int tolerance = 0);

// The same, on an image already grabbed (x, y relative to the image).
std::string readNumber(Display &d, const Image &image, int x, int y, int tolerance = 0);

// ---- buttons --------------------------------------------------------------------------------

// Darkest pixel (by its largest channel) inside `area` shrunk by `inset` on every side.
uint32_t darkestPixel(Display &d, Window w, Rect area, int inset = 4);

// A button's label is drawn near-black when enabled and grey when disabled: the button looks
// enabled when the darkest pixel inside its frame has every channel below `darkLimit`.
bool buttonLooksEnabled(Display &d, Window w, Rect button, int inset = 4, int darkLimit = 60);

} // namespace xharness
