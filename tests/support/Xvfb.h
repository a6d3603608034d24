// A virtual X server of the tests' own, and knowing when a window manager on a server is ready
// to manage the program's window.
#pragma once

#include "Display.h"
#include "Process.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace xharness {

using namespace std::chrono_literals;

struct XvfbOptions {
    int width = 1024;
    int height = 768;
    int depth = 24;
    int dpi = 96;
    std::chrono::milliseconds startTimeout = 20s;
    // Monitors that share the screen between them, as `xrandr --setmonitor` makes them (RandR
    // 1.5, which the server's Xinerama reports too); none: the screen is one monitor.
    std::vector<Rect> monitors = {};
};

// A private Xvfb on a free display number, optionally with a window manager running on it.
// Each is tried twice; throws std::runtime_error naming the server (or the window manager) and
// why, when it does not come up.
class Xvfb {
public:
    explicit Xvfb(const XvfbOptions &options = XvfbOptions());
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    // ":N"
    const std::string &displayName() const { return name_; }

    // Environment for a program that should run on this server.
    Process::Environment environment() const { return {{"DISPLAY", name_}}; }

    // Starts a window manager, {"openbox", "--sm-disable"} say, and waits until it manages new
    // windows.
    void startWindowManager(const std::vector<std::string> &command,
                            std::chrono::milliseconds timeout = 60s);
    // Starts a window manager that takes over from the running one, {"openbox", "--replace"}
    // say, waits until it manages new windows, and until the one it replaced has ended.
    void replaceWindowManager(const std::vector<std::string> &command,
                              std::chrono::milliseconds timeout = 60s);

    Process &server() { return *server_; }

private:
    // Starts the server and learns its display number, or throws NotUp.
    void launchServer(const XvfbOptions &options);
    void shutdown() noexcept;
    void setMonitors(const std::vector<Rect> &monitors, int dpi);
    // Starts a window manager and waits until it manages new windows, and has replaced the one
    // whose _NET_SUPPORTING_WM_CHECK window was `replaced` (0 for none).
    std::unique_ptr<Process> launchWindowManager(const std::vector<std::string> &command,
                                                 std::chrono::milliseconds timeout,
                                                 Window replaced);

    std::string name_;
    std::unique_ptr<Process> server_;
    std::unique_ptr<Process> wm_;
};

// Waits until a window manager has announced itself (_NET_SUPPORTING_WM_CHECK) and has taken
// over a probe window of ours, i.e. it will manage the next window that gets mapped. Call this
// before starting the program when the window manager was started just before.
bool waitForWindowManager(Display &d, std::chrono::milliseconds timeout);

// _NET_WM_NAME of the running window manager ("Openbox"), empty without one.
std::string windowManagerName(Display &d);

} // namespace xharness
