#include "Xvfb.h"

#include "Input.h"
#include "Startup.h"
#include "Wait.h"
#include "Windows.h"
#include "XlibInternals.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace xharness {

using detail::children;
using detail::getProperty;
using detail::windowProperty;

namespace {

// A window manager has announced itself: _NET_SUPPORTING_WM_CHECK on the root names a window
// that names itself. That alone does not mean it handles new windows yet; see
// waitForWindowManager().
bool windowManagerPresent(Display &d) {
    ::Window check = windowProperty(d, d.root(), "_NET_SUPPORTING_WM_CHECK");
    // A stale property from a window manager that has gone away points at a dead window, or at
    // one without the property pointing to itself.
    return check != 0 && windowProperty(d, check, "_NET_SUPPORTING_WM_CHECK") == check;
}

} // namespace

std::string windowManagerName(Display &d) {
    if (!windowManagerPresent(d))
        return {};
    return windowTitle(d, windowProperty(d, d.root(), "_NET_SUPPORTING_WM_CHECK"));
}

Xvfb::Xvfb(const XvfbOptions &options) {
    startTrying("Xvfb", [&] {
        try {
            launchServer(options);
            Display d(name_);
            primeInput(d);
        } catch (...) {
            shutdown();
            throw;
        }
    });
    try {
        if (!options.monitors.empty())
            setMonitors(options.monitors, options.dpi);
    } catch (...) {
        shutdown();
        throw;
    }
}

void Xvfb::launchServer(const XvfbOptions &options) {
    name_.clear(); // not a number another server may have taken since an attempt before
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "xharness: pipe2");
    // Only the write end goes to the server, which prints its display number there once it
    // accepts connections.
    fcntl(fds[1], F_SETFD, 0);

    const std::string screen = std::to_string(options.width) + "x" +
                               std::to_string(options.height) + "x" + std::to_string(options.depth);
    try {
        server_ = std::make_unique<Process>(
            "Xvfb", std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                             screen, "-dpi", std::to_string(options.dpi),
                                             "-nolisten", "tcp", "-noreset"});
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    close(fds[1]);

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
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
    if (newline == std::string::npos || newline == 0) {
        // A server that closed the pipe is on its way out: give it a moment to be reaped, so
        // that what it says is how it ended.
        server_->waitExit(1s);
        const std::string why = whyNotUp(*server_, options.startTimeout);
        server_->terminate();
        throw NotUp(why, server_->errors());
    }
    name_ = std::string(":").append(text, 0, newline);
}

void Xvfb::setMonitors(const std::vector<Rect> &monitors, int dpi) {
    auto millimetres = [dpi](int pixels) { return std::to_string(pixels * 254 / (10 * dpi)); };
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect &m = monitors[i];
        const std::string geometry = std::to_string(m.width) + "/" + millimetres(m.width) + "x" +
                                     std::to_string(m.height) + "/" + millimetres(m.height) + "+" +
                                     std::to_string(m.x) + "+" + std::to_string(m.y);
        // The first takes over Xvfb's one output, "screen", whose own monitor would cover the
        // whole screen; the others have none.
        Process xrandr(
            "xrandr",
            {"--setmonitor", "monitor" + std::to_string(i), geometry, i == 0 ? "screen" : "none"},
            environment());
        const auto status = xrandr.waitExit(10s);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
            throw std::runtime_error("xharness: xrandr --setmonitor failed on " + name_ + ":\n" +
                                     xrandr.errors());
    }
}

Xvfb::~Xvfb() {
    shutdown();
}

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

void Xvfb::startWindowManager(const std::vector<std::string> &command,
                              std::chrono::milliseconds timeout) {
    if (!wm_)
        wm_ = launchWindowManager(command, timeout, 0);
}

void Xvfb::replaceWindowManager(const std::vector<std::string> &command,
                                std::chrono::milliseconds timeout) {
    Window replaced = 0;
    {
        Display d(name_);
        replaced = windowProperty(d, d.root(), "_NET_SUPPORTING_WM_CHECK");
    }
    auto wm = launchWindowManager(command, timeout, replaced);
    if (wm_ && !wm_->waitExit(10s))
        throw std::runtime_error("xharness: " + command.front() + " took over on " + name_ +
                                 ", but the window manager it replaced is still running");
    wm_ = std::move(wm);
}

std::unique_ptr<Process> Xvfb::launchWindowManager(const std::vector<std::string> &command,
                                                   std::chrono::milliseconds timeout,
                                                   Window replaced) {
    std::unique_ptr<Process> wm;
    startTrying(programOf(command) + " on " + name_, [&] {
        wm = std::make_unique<Process>(command.front(),
                                       std::vector<std::string>(command.begin() + 1, command.end()),
                                       environment());
        Display d(name_);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool up = waitUntil(
            [&] {
                return (windowManagerPresent(d) &&
                        windowProperty(d, d.root(), "_NET_SUPPORTING_WM_CHECK") != replaced) ||
                       !wm->running();
            },
            timeout, 20ms);
        if (up && wm->running()) {
            up = waitForWindowManager(d, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             deadline - std::chrono::steady_clock::now()));
        }
        if (!up || !wm->running()) {
            const std::string why = whyNotUp(*wm, timeout);
            wm->terminate();
            const std::string log = wm->errors() + wm->output();
            wm.reset();
            throw NotUp(why, log);
        }
    });
    return wm;
}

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
    XClassHint hint{const_cast<char *>("xharness-probe"), const_cast<char *>("XHarness")};
    XSetClassHint(d, probe, &hint);
    XStoreName(d, probe, "xharness probe");
    const Atom wmState = detail::atom(d, "WM_STATE");
    auto managed = [&] {
        ::Window parent = 0;
        children(d, probe, &parent);
        return (parent != 0 && parent != d.root()) || getProperty(d, probe, wmState).has_value();
    };
    bool ready = false;
    while (!ready && remaining().count() > 0) {
        XMapWindow(d, probe);
        XSync(d, False);
        ready = waitUntil(managed, std::min(remaining(), std::chrono::milliseconds(500)), 10ms);
        if (!ready) {
            XUnmapWindow(d, probe);
            XSync(d, False);
        }
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    return ready;
}

} // namespace xharness
