// The message box on a screen that two monitors side by side share: it goes on the monitor that
// holds most of the main window, wherever the pointer is.
#include "Input.h"
#include "Program.h"
#include "Wait.h"
#include "Windows.h"
#include "Xvfb.h"

#include <X11/keysym.h>

#include <cstdlib>

namespace e2e {
namespace {

constexpr Rect LeftMonitor{0, 0, 1280, 1024};
constexpr Rect RightMonitor{1280, 0, 1280, 1024};

struct Arrangement {
    std::string name;
    // Where the main window's inside is moved before the box is asked for; nothing: where it
    // opened, on the left monitor.
    std::optional<std::pair<int, int>> windowAt;
    Rect pointerOn;
    Rect boxOn;
};

std::ostream &operator<<(std::ostream &os, const Arrangement &arrangement) {
    return os << arrangement.name;
}

const std::vector<Arrangement> Arrangements = {
    {"WindowLeftPointerRight", std::nullopt, RightMonitor, LeftMonitor},
    {"WindowRightPointerLeft", std::pair{RightMonitor.x + 402, 365}, LeftMonitor, RightMonitor},
    // 100 pixels of the window's inside on the left, the rest on the right.
    {"MostOfTheWindowRight", std::pair{RightMonitor.x - 100, 365}, LeftMonitor, RightMonitor},
};

class OnTwoMonitors : public testing::TestWithParam<Arrangement> {
protected:
    static xharness::XvfbOptions Screen() {
        xharness::XvfbOptions options;
        options.width = LeftMonitor.width + RightMonitor.width;
        options.height = 1024;
        options.monitors = {LeftMonitor, RightMonitor};
        return options;
    }

    void SetUp() override {
        server_.startWindowManager({"openbox", "--sm-disable"});
        xharness::primeInput(display_);
    }

    xharness::Xvfb server_{Screen()};
    xharness::Display display_{server_.displayName()};
};

TEST_P(OnTwoMonitors, TheMessageBoxGoesOnTheMainWindowsMonitor) {
    if (BuiltWith("address"))
        GTEST_SKIP()
            << "AddressSanitizer's shadow memory does not fit under an address-space limit";
    const Arrangement &arrangement = GetParam();
    xharness::Display &d = display_;
    Program program(d);
    const auto w = program.window();
    if (arrangement.windowAt) {
        const int x = arrangement.windowAt->first, y = arrangement.windowAt->second;
        xharness::move(d, w, x, y);
        ASSERT_TRUE(xharness::waitUntil(
            [&] {
                const Rect client = xharness::clientRect(d, w);
                return client.x == x && client.y == y;
            },
            5s))
            << "the window is at " << xharness::clientRect(d, w);
    }

    // "С потоком" pressed from the keyboard, so that the pointer stays on the other monitor.
    ASSERT_TRUE(xharness::waitUntil([&] { return program.Focused(WithThread); }, 5s));
    ASSERT_TRUE(program.LeaveNoRoomForAThread());
    const Rect &pointerOn = arrangement.pointerOn;
    xharness::moveTo(d, d.root(), pointerOn.x + pointerOn.width / 2,
                     pointerOn.y + pointerOn.height / 2);
    xharness::key(d, XK_space);
    const xharness::Window box = program.WaitMessageBox();
    ASSERT_NE(box, 0u) << "no message box";

    const Rect &m = arrangement.boxOn;
    EXPECT_TRUE(xharness::waitUntil(
        [&] {
            const Rect r = xharness::outerRect(d, box);
            return std::abs(2 * (r.x - m.x) + r.width - m.width) <= 2 &&
                   std::abs(2 * (r.y - m.y) + r.height - m.height) <= 2;
        },
        5s))
        << "the box is at " << xharness::outerRect(d, box) << ", not centred on " << m;
    xharness::key(d, XK_Escape);
    EXPECT_TRUE(xharness::waitUntil([&] { return !xharness::isViewable(d, box); }, 5s));
    ExpectCleanExit(program.process(), program.Close());
}

INSTANTIATE_TEST_SUITE_P(Monitors, OnTwoMonitors, testing::ValuesIn(Arrangements),
                         [](const testing::TestParamInfo<Arrangement> &info) {
                             return info.param.name;
                         });

} // namespace
} // namespace e2e
