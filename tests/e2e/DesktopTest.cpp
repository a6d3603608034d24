// The program under the window managers people use, each on a virtual display of its own: the
// outer rectangle, frame included, is the stored one whenever and however the window manager
// tells its frame, and after any window manager that takes the window over later; the captions
// read as they should; a run on the GUI thread freezes the window while its numbers still move;
// and a close ends the program cleanly.
#include "Display.h"
#include "Input.h"
#include "Process.h"
#include "Program.h"
#include "Run.h"
#include "Screen.h"
#include "Wait.h"
#include "Windows.h"
#include "Xvfb.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace e2e {
namespace {

struct Desktop {
    std::string name;
    std::vector<std::string> command;
    // Offers to minimise a dialog whatever it asks for, as its own policy.
    bool minimisesDialogs = false;
    // Files written into the home directory of its own that it starts with.
    std::vector<std::pair<std::string, std::string>> homeFiles = {};
};

std::ostream &operator<<(std::ostream &os, const Desktop &desktop) {
    return os << desktop.name;
}

// How each starts headless; those that want a session bus get one of their own.
const std::vector<Desktop> Desktops = {
    {"openbox", {"openbox", "--sm-disable"}, true},
    // It reads its settings through xfconf's daemon, on the session bus.
    {"xfwm4", {"dbus-run-session", "--", "xfwm4"}},
    // KDE_DEBUG keeps kwin from restarting itself when it crashes, as it may when its display
    // goes away under it, on whatever display then takes the same number.
    {"kwin_x11",
     {"env", "QT_QPA_PLATFORM=xcb", "KDE_DEBUG=1", "dbus-run-session", "--", "kwin_x11"},
     true},
    // Its style would set a wallpaper at some moment after start-up, painting over every window.
    {"fluxbox", {"fluxbox"}, false, {{".fluxbox/overlay", "background: none\n"}}},
    {"mutter", {"dbus-run-session", "--", "mutter", "--x11", "--sm-disable"}},
    {"icewm", {"icewm"}},
};

const Desktop &DesktopNamed(const std::string &name) {
    for (const Desktop &desktop : Desktops)
        if (desktop.name == name)
            return desktop;
    throw std::invalid_argument("no desktop " + name);
}

// The command that starts the desktop's window manager from a home of its own, made afresh as
// `home` in the tests' directory.
std::vector<std::string> FromAHomeOfItsOwn(const Desktop &desktop, const std::string &home) {
    const std::filesystem::path path = testing::TempDir() + "/" + home;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    for (const auto &[name, content] : desktop.homeFiles) {
        std::filesystem::create_directories((path / name).parent_path());
        std::ofstream(path / name) << content;
    }
    std::vector<std::string> command = {"env", "HOME=" + path.string()};
    command.insert(command.end(), desktop.command.begin(), desktop.command.end());
    return command;
}

xharness::XvfbOptions Screen() {
    xharness::XvfbOptions options;
    options.width = 1280;
    options.height = 1024;
    return options;
}

// Waits until the window's outer rectangle is the stored one; else says where it is, and in what
// frame.
testing::AssertionResult ComesToItsStoredPlace(xharness::Display &d, xharness::Window w) {
    if (xharness::waitUntil([&] { return xharness::outerRect(d, w) == StoredPlace; }, 5s))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "outer rectangle " << xharness::outerRect(d, w) << ", frame "
           << xharness::frameExtents(d, w).value_or(xharness::FrameExtents{});
}

// A display of its own with the desktop's window manager running.
class UnderWindowManager : public testing::TestWithParam<Desktop> {
protected:
    void SetUp() override {
        server_.startWindowManager(FromAHomeOfItsOwn(GetParam(), "home-" + GetParam().name));
        xharness::primeInput(display_);
    }

    xharness::Xvfb server_{Screen()};
    xharness::Display display_{server_.displayName()};
};

TEST_P(UnderWindowManager, OpensInItsPlaceCountsFrozenAndClosesCleanly) {
    xharness::Display &d = display_;
    Program program(d);
    const auto w = program.window();

    // Some window managers tell their frame only after mapping, and the window is placed again
    // then; one that never tells it fails here.
    EXPECT_TRUE(ComesToItsStoredPlace(d, w));
    EXPECT_EQ(xharness::windowTitle(d, w), "Form1");
    const auto expected = ExpectedClientArea();
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(xharness::waitUntil(
        [&] {
            return CaptionsMatch(xharness::grab(d, w, {0, 0, expected.width(), expected.height()}),
                                 expected);
        },
        5s));

    // A run on the GUI thread: the numbers move, while a click waits for the run's end. (Whether
    // a covered part repaints depends on the compositor, which may keep the window's picture.)
    program.Click(WithoutThread);
    ASSERT_TRUE(program.WaitNumber([](long long n) { return n >= 0 && n < FullCount; }, 5s));
    program.Click(Suspend);
    const long long seen = program.Number();
    EXPECT_TRUE(program.WaitNumber([&](long long n) { return n > seen; }, 2s))
        << "the numbers keep changing";
    if (program.Number() < FullCount) {
        EXPECT_TRUE(program.Enabled(Suspend)) << "the click was taken during the run";
    }
    // The run's end, read from the window itself: a compositor (mutter's, under load) may be
    // late to show the last number on the screen.
    EXPECT_TRUE(program.WaitRunEnd(60s, Program::Source::WindowContents));
    EXPECT_TRUE(program.WaitEnabled(Suspend, false)) << "the click is taken after the run";
    EXPECT_TRUE(program.Enabled(WithThread));
    if (HasFailure()) {
        xharness::grabScreen(d).savePpm(testing::TempDir() + "/desktop-" + GetParam().name +
                                        ".ppm");
        return;
    }
    ExpectCleanExit(program.process(), program.Close());
}

TEST_P(UnderWindowManager, TheMessageBoxIsADialogOfTheWindow) {
    if (BuiltWith("address"))
        GTEST_SKIP()
            << "AddressSanitizer's shadow memory does not fit under an address-space limit";
    xharness::Display &d = display_;
    Program program(d);
    const xharness::Window box = program.RefuseAThread();
    ASSERT_NE(box, 0u) << "no message box";
    EXPECT_EQ(xharness::property32(d, box, "WM_TRANSIENT_FOR"),
              std::vector<unsigned long>{program.window()});
    EXPECT_EQ(xharness::atomNames(d, box, "_NET_WM_WINDOW_TYPE"),
              std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
    // What the window manager lets the user do with it, and so which buttons its frame shows.
    const auto actions = xharness::atomNames(d, box, "_NET_WM_ALLOWED_ACTIONS");
    auto allowed = [&](const char *action) {
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    };
    EXPECT_TRUE(allowed("_NET_WM_ACTION_CLOSE"));
    EXPECT_TRUE(allowed("_NET_WM_ACTION_MOVE"));
    for (const char *action :
         {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
        EXPECT_FALSE(allowed(action)) << action;
    if (!GetParam().minimisesDialogs) {
        EXPECT_FALSE(allowed("_NET_WM_ACTION_MINIMIZE"));
    }
    const Rect outer = xharness::outerRect(d, box), screen = xharness::screenRect(d);
    EXPECT_TRUE(xharness::waitUntil(
        [&] {
            const Rect r = xharness::outerRect(d, box);
            return std::abs(2 * r.x + r.width - screen.width) <= 2 &&
                   std::abs(2 * r.y + r.height - screen.height) <= 2;
        },
        5s))
        << "centred: " << outer;

    xharness::key(d, XK_Escape);
    EXPECT_TRUE(xharness::waitUntil(
        [&] { return !xharness::windowExists(d, box) || !xharness::isViewable(d, box); }, 5s));
    // mutter dims the window under a modal dialog, and brightens it again afterwards.
    EXPECT_TRUE(program.WaitEnabled(WithThread, false));
    ExpectCleanExit(program.process(), program.Close());
}

INSTANTIATE_TEST_SUITE_P(Desktops, UnderWindowManager, testing::ValuesIn(Desktops),
                         [](const testing::TestParamInfo<Desktop> &info) {
                             return info.param.name;
                         });

// A window manager that takes the window over once it is shown: one started later on a display
// that had none, as when a session's autostart races its window manager, or one that replaces
// the window manager that had the window.
struct Takeover {
    std::string first; // running when the program starts; empty for none
    std::string then;  // started once the window is in its place
};

std::ostream &operator<<(std::ostream &os, const Takeover &takeover) {
    return os << takeover.then << " after " << (takeover.first.empty() ? "none" : takeover.first);
}

const std::vector<Takeover> Takeovers = {
    // Started after the window.
    {"", "openbox"},
    {"", "xfwm4"},
    {"", "icewm"},
    {"", "kwin_x11"},
    {"", "fluxbox"},
    {"", "mutter"},
    // Replacing the one that had it, mid-run (fluxbox cannot).
    {"openbox", "openbox"},
    {"openbox", "xfwm4"},
    {"xfwm4", "icewm"},
    {"icewm", "openbox"},
    {"openbox", "kwin_x11"},
    {"mutter", "openbox"},
};

class WindowManagerTakesOver : public testing::TestWithParam<Takeover> {};

TEST_P(WindowManagerTakesOver, TheWindowEndsInItsPlace) {
    const Takeover &takeover = GetParam();
    xharness::Xvfb server(Screen());
    if (!takeover.first.empty())
        server.startWindowManager(
            FromAHomeOfItsOwn(DesktopNamed(takeover.first), "home-first-" + takeover.first));
    xharness::Display d(server.displayName());
    Program program(d);
    const auto w = program.window();
    ASSERT_TRUE(ComesToItsStoredPlace(d, w));

    const xharness::Window framedBy = xharness::parentWindow(d, w);
    // mutter 44 and later draw their frames in a client of their own, mutter-x11-frames. Replaced,
    // mutter 48 gives a window back to the root only after the new window manager has looked for
    // the windows to manage, and leaves it unmapped there: openbox then never frames it, nor
    // any other client's (xmessage's the same), and it is not seen again until mapped anew.
    const bool framesOfItsOwn = takeover.first == "mutter" &&
                                xharness::windowClass(d, framedBy).first == "mutter-x11-frames";
    auto command = FromAHomeOfItsOwn(DesktopNamed(takeover.then), "home-then-" + takeover.then);
    if (takeover.first.empty()) {
        server.startWindowManager(command);
    } else {
        command.emplace_back("--replace");
        server.replaceWindowManager(command);
    }
    if (framesOfItsOwn) {
        // What holds there: the window is given back to the root, and the program runs on and
        // ends cleanly when asked.
        EXPECT_TRUE(
            xharness::waitUntil([&] { return xharness::parentWindow(d, w) == d.root(); }, 10s))
            << "not given back to the root";
        ExpectCleanExit(program.process(), program.Close());
        return;
    }
    // Framed anew and told its frame.
    ASSERT_TRUE(xharness::waitUntil(
        [&] {
            const xharness::Window parent = xharness::parentWindow(d, w);
            return parent != framedBy && parent != d.root() &&
                   xharness::frameExtents(d, w).has_value();
        },
        10s))
        << "not taken over";
    EXPECT_TRUE(ComesToItsStoredPlace(d, w));
    // Placed once, with no fight that moves it on.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(xharness::outerRect(d, w), StoredPlace);
    if (HasFailure())
        xharness::grabScreen(d).savePpm(testing::TempDir() + "/takeover-" + takeover.then +
                                        "-after-" + takeover.first + ".ppm");
    ExpectCleanExit(program.process(), program.Close());
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowManagerTakesOver, testing::ValuesIn(Takeovers),
                         [](const testing::TestParamInfo<Takeover> &info) {
                             return info.param.then + "_after_" +
                                    (info.param.first.empty() ? "none" : info.param.first);
                         });

// openbox's settings with nothing but a theme: the rest is openbox's defaults.
std::string OpenboxSettings(const std::string &theme) {
    return "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
           "<theme><name>" +
           theme + "</name></theme>\n</openbox_config>\n";
}

// openbox told to take another theme while it runs: the frame changes under the same window
// manager, after the user moved the window somewhere else, and the window stays where the user
// put it.
TEST(WindowManagerTakesAnotherTheme, TheWindowStaysWhereTheUserMovedIt) {
    xharness::Xvfb server(Screen());
    const std::string home = "home-openbox-themes";
    const std::string settings = ".config/openbox/rc.xml";
    Desktop openbox = DesktopNamed("openbox");
    openbox.homeFiles = {{settings, OpenboxSettings("Clearlooks")}};
    server.startWindowManager(FromAHomeOfItsOwn(openbox, home));
    xharness::Display d(server.displayName());
    xharness::primeInput(d);
    Program program(d);
    const auto w = program.window();
    ASSERT_TRUE(ComesToItsStoredPlace(d, w));
    const auto before = xharness::frameExtents(d, w);

    xharness::dragByTitleBar(d, w, 150, 100);
    ASSERT_TRUE(xharness::waitUntil(
        [&] {
            const Rect outer = xharness::outerRect(d, w);
            return outer.x >= StoredPlace.x + 100 && outer.y >= StoredPlace.y + 50;
        },
        5s))
        << "the drag did not move the window: outer rectangle " << xharness::outerRect(d, w);
    std::this_thread::sleep_for(200ms);
    const Rect moved = xharness::clientRect(d, w);

    std::ofstream(testing::TempDir() + "/" + home + "/" + settings) << OpenboxSettings("Onyx");
    xharness::Process reconfigure("openbox", {"--reconfigure"}, server.environment());
    ASSERT_TRUE(reconfigure.waitExit(10s).has_value());
    ASSERT_TRUE(xharness::waitUntil(
        [&] {
            const auto now = xharness::frameExtents(d, w);
            return now && now != before;
        },
        10s))
        << "the frame stays " << xharness::frameExtents(d, w).value_or(xharness::FrameExtents{});
    // Whatever the window manager does with the new frame, the program moves nothing: the
    // inside stays where the user put it, within what the frame's top and left edges changed.
    std::this_thread::sleep_for(1s);
    const Rect now = xharness::clientRect(d, w);
    const auto frame = xharness::frameExtents(d, w).value_or(xharness::FrameExtents{});
    EXPECT_LE(std::abs(now.x - moved.x), std::abs(frame.left - before->left))
        << "moved from " << moved << " to " << now;
    EXPECT_LE(std::abs(now.y - moved.y), std::abs(frame.top - before->top))
        << "moved from " << moved << " to " << now;
    EXPECT_EQ(now.width, moved.width);
    EXPECT_EQ(now.height, moved.height);
    ExpectCleanExit(program.process(), program.Close());
}

// openbox restarted with another theme: the same window manager gives the window a frame of
// another size, which has the same window number as the frame before when both openboxes find
// the window there as they start, as they do a program started before its window manager.
TEST(WindowManagerRestarts, TheWindowEndsInItsPlaceInTheNewFrame) {
    xharness::Xvfb server(Screen());
    xharness::Display d(server.displayName());
    Program program(d);
    const auto w = program.window();
    const std::string settings = ".config/openbox/rc.xml";
    Desktop openbox = DesktopNamed("openbox");
    openbox.homeFiles = {{settings, OpenboxSettings("Clearlooks")}};
    server.startWindowManager(FromAHomeOfItsOwn(openbox, "home-restarting-openbox"));
    ASSERT_TRUE(xharness::waitUntil(
        [&] {
            return xharness::frameExtents(d, w).has_value() &&
                   xharness::outerRect(d, w) == StoredPlace;
        },
        5s))
        << "outer rectangle " << xharness::outerRect(d, w);
    const auto before = xharness::frameExtents(d, w);

    std::ofstream(testing::TempDir() + "/home-restarting-openbox/" + settings)
        << OpenboxSettings("Onyx");
    // A connection of ours takes the lowest client number free, the one the harness used while
    // it waited for openbox: the restarted openbox gets back its own, as in a session, and with
    // it the same numbers for the frames it makes in the same order.
    xharness::Display holdingANumber(server.displayName());
    xharness::Process restart("openbox", {"--restart"}, server.environment());
    ASSERT_TRUE(restart.waitExit(10s).has_value());
    ASSERT_TRUE(xharness::waitUntil(
        [&] {
            const auto now = xharness::frameExtents(d, w);
            return now && now != before && *now != xharness::FrameExtents{};
        },
        10s))
        << "the frame stays " << xharness::frameExtents(d, w).value_or(xharness::FrameExtents{});
    EXPECT_TRUE(ComesToItsStoredPlace(d, w));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(xharness::outerRect(d, w), StoredPlace);
    ExpectCleanExit(program.process(), program.Close());
}

} // namespace
} // namespace e2e
