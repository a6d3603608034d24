// The program on a Wayland desktop: under weston, whose X window manager places windows itself and
// whose monitor claims a size in millimetres of its own, and beside a compositor that FLTK could
// have taken for its display, where the program stays an X client whatever the environment asks.
#include "Display.h"
#include "Process.h"
#include "Program.h"
#include "Screen.h"
#include "Startup.h"
#include "Wait.h"
#include "Windows.h"
#include "Xvfb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {
namespace {

// Lock files in /tmp for the display numbers that X servers listen on without one, kept while
// it lives. weston takes the first number without a lock file; when that number's abstract
// socket is taken it should move on, but it can keep the number all the same (it logs the
// failure, and the log call may change errno before weston looks at it), and clients of that
// number then reach the other server. Xvfb started with -displayfd writes no lock file, and a
// server outside a chroot has its lock in another /tmp.
class NumbersInUse {
public:
    NumbersInUse() {
        static const std::string prefix = "@/tmp/.X11-unix/X";
        std::ifstream sockets("/proc/net/unix");
        std::set<std::string> numbers;
        for (std::string line; std::getline(sockets, line);) {
            const auto at = line.find(prefix);
            if (at == std::string::npos)
                continue;
            const std::string number = line.substr(at + prefix.size());
            if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
                numbers.insert(number);
        }
        char pid[16];
        const int length = snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
        for (const auto &number : numbers) {
            const std::string path = "/tmp/.X" + number + "-lock";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0)
                continue; // locked already
            const bool written = write(fd, pid, size_t(length)) == length;
            close(fd);
            if (written)
                locks_.push_back(path);
            else
                unlink(path.c_str());
        }
    }
    ~NumbersInUse() {
        for (const auto &path : locks_)
            unlink(path.c_str());
    }
    NumbersInUse(const NumbersInUse &) = delete;
    NumbersInUse &operator=(const NumbersInUse &) = delete;

private:
    std::vector<std::string> locks_;
};

// weston on its headless backend: a Wayland compositor, with its own X window manager and the X
// server it runs for its X clients, Xwayland, without a root window picture of its own, unless
// asked for the compositor alone. Its monitor claims to be 1280 by 1024 millimetres while the
// core screen says 96 dpi.
class Weston {
public:
    enum Servers { WithXwayland, WaylandOnly };

    explicit Weston(Servers servers = WithXwayland)
        : runtime_(testing::TempDir() + "/weston-" + std::to_string(getpid())),
          socket_("threaddemo-" + std::to_string(getpid())) {
        // Where X servers put their sockets; an X server makes it when missing, weston does not.
        std::filesystem::create_directories("/tmp/.X11-unix");
        chmod("/tmp/.X11-unix", 01777);
        xharness::startTrying("weston", [&] { Start(servers); });
    }
    ~Weston() {
        weston_->stop(3s);
        std::filesystem::remove_all(runtime_);
    }
    Weston(const Weston &) = delete;
    Weston &operator=(const Weston &) = delete;

    const std::string &display() const { return display_; }
    // What a Wayland client needs to find the compositor.
    xharness::Process::Environment WaylandEnvironment() const {
        return {{"XDG_RUNTIME_DIR", runtime_}, {"WAYLAND_DISPLAY", socket_}};
    }

private:
    // Starts weston in a runtime directory made afresh and waits until it offers its displays,
    // or throws NotUp with nothing left running.
    void Start(Servers servers) {
        const NumbersInUse taken;
        std::filesystem::remove_all(runtime_);
        std::filesystem::create_directories(runtime_);
        chmod(runtime_.c_str(), 0700);
        std::vector<std::string> options{"--backend=headless-backend.so", "--width=1280",
                                         "--height=1024", "--idle-time=0", "--socket=" + socket_};
        if (servers == WithXwayland)
            options.emplace_back("--xwayland");
        weston_.emplace("weston", options,
                        xharness::Process::Environment{{"XDG_RUNTIME_DIR", runtime_}});
        constexpr auto timeout = 20s;
        bool up = false;
        if (servers == WaylandOnly) {
            up = xharness::waitUntil(
                [&] {
                    return std::filesystem::exists(runtime_ + "/" + socket_) || !weston_->running();
                },
                timeout);
        } else {
            xharness::waitUntil(
                [&] {
                    static const std::string listening = "xserver listening on display ";
                    const std::string log = weston_->errors();
                    const auto at = log.find(listening);
                    if (at != std::string::npos) {
                        const auto number = at + listening.size();
                        display_ = log.substr(number, log.find_first_not_of(":0123456789", number) -
                                                          number);
                    }
                    return !display_.empty() || !weston_->running();
                },
                timeout);
            up = !display_.empty();
        }
        if (up && weston_->running())
            return;
        const std::string why =
            servers == WaylandOnly ? "offered no Wayland display" : "offered no X display";
        const std::string how = xharness::whyNotUp(*weston_, timeout);
        const std::string log = weston_->errors();
        weston_.reset();
        display_.clear();
        throw xharness::NotUp(why + ": " + how, log);
    }

    std::string runtime_;
    std::string socket_;
    std::optional<xharness::Process> weston_;
    std::string display_;
};

TEST(UnderWeston, TheMonitorsMillimetresScaleNothing) {
    Weston weston;
    xharness::Display d(weston.display());
    xharness::Process program(ProgramPath(), {}, {{"DISPLAY", weston.display()}});
    const auto w = xharness::findWindow(d, "threaddemo", 10s);
    ASSERT_NE(w, 0u) << program.errors();
    ASSERT_TRUE(
        xharness::waitUntil([&] { return xharness::windowManagerName(d) == "Weston WM"; }, 10s))
        << weston.display() << " is not weston's: another server has its number";
    // weston 10's window manager tells no frame; weston 14's tells one that counts its shadow and
    // is taller than the window, soon after it maps the window. Either way the window's inside is
    // the whole outer rectangle, also once the program has had time to place it for that frame.
    const bool framed =
        xharness::waitUntil([&] { return xharness::frameExtents(d, w).has_value(); }, 2s);
    if (framed)
        std::this_thread::sleep_for(500ms);
    const auto inside = xharness::clientRect(d, w);
    EXPECT_EQ(std::make_pair(inside.width, inside.height), std::make_pair(406, 96))
        << "the window's inside is " << inside.width << " x " << inside.height << " with "
        << (framed ? "a frame told" : "no frame told");

    // The captions at their stored places and sizes, as on any 96 dpi screen.
    const auto expected = ExpectedClientArea();
    ASSERT_FALSE(expected.empty());
    xharness::Image actual;
    EXPECT_TRUE(xharness::waitUntil(
        [&] {
            actual = xharness::grabWindowContents(d, w);
            return CaptionsMatch(actual, expected);
        },
        5s));
    if (HasFailure())
        actual.savePpm(testing::TempDir() + "/weston-client.ppm");
    program.sendSignal(SIGTERM);
    EXPECT_TRUE(program.waitExit(5s).has_value());
}

// What the environment may ask of a toolkit that can be a Wayland client: nothing, or to be one,
// or not.
struct FltkBackend {
    const char *name;
    const char *value; // of FLTK_BACKEND; none when null
};

std::ostream &operator<<(std::ostream &os, const FltkBackend &backend) {
    return os << backend.name;
}

// A Wayland desktop: a compositor runs and WAYLAND_DISPLAY names it. The program is an X client
// all the same, whatever FLTK_BACKEND says (FLTK 1.4 can be either, and picks Wayland when it
// may): its window is on the X display, here the shared one, and a worker's run counts to its
// end there.
class OnAWaylandDesktop : public testing::TestWithParam<FltkBackend> {
protected:
    xharness::Process::Environment Environment() const {
        auto environment = weston_.WaylandEnvironment();
        if (GetParam().value != nullptr)
            environment.emplace("FLTK_BACKEND", GetParam().value);
        return environment;
    }

    Weston weston_{Weston::WaylandOnly};
};

TEST_P(OnAWaylandDesktop, TheWindowIsOnTheXDisplayAndAWorkerCountsToTheEnd) {
    xharness::Display d;
    Program program(d, Environment());
    EXPECT_EQ(xharness::outerRect(d, program.window()), StoredPlace);
    ASSERT_NO_FATAL_FAILURE(program.StartWorker());
    EXPECT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

// Without an X display, the program says so in one line and ends with code 2, rather than open
// its window on the compositor.
TEST_P(OnAWaylandDesktop, WithoutAnXDisplayTheProgramSaysSoAndEnds) {
    std::string deadDisplay;
    {
        const xharness::Xvfb server;
        deadDisplay = server.displayName();
    }
    const struct {
        std::string display;
        std::string line;
    } cases[] = {
        {"", "threaddemo: no X display: DISPLAY is not set\n"},
        {deadDisplay, "threaddemo: cannot open the X display " + deadDisplay + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("DISPLAY=" + c.display);
        auto environment = Environment();
        environment.emplace("DISPLAY", c.display);
        xharness::Process program(ProgramPath(), {}, environment);
        const auto status = program.waitExit(10s);
        ASSERT_TRUE(status.has_value()) << "still running: a Wayland client?";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << DescribeStatus(status);
        EXPECT_EQ(program.errors(), c.line);
        EXPECT_EQ(program.output(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnAWaylandDesktop,
                         testing::Values(FltkBackend{"AsItChooses", nullptr},
                                         FltkBackend{"AskedForWayland", "wayland"},
                                         FltkBackend{"AskedForX11", "x11"}),
                         [](const testing::TestParamInfo<FltkBackend> &info) {
                             return info.param.name;
                         });

} // namespace
} // namespace e2e
