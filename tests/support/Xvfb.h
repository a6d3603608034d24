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

    // Environment for a program that should run on this server.
    Process::Environment environment() const { return {{"DISPLAY", name_}}; }

    // Starts a window manager, {"openbox", "--sm-disable"} say, and waits until it manages new
    // windows.
    void startWindowManager(const std::vector<std::string> &command,
                            std::chrono::milliseconds timeout = 60s);

    Process &server() { return *server_; }

private:
    void shutdown() noexcept;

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
