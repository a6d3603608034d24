// The Windows build under Wine, driven as a person does: the window, the keyboard focus, both
// kinds of run, suspend and resume, the message box, and the end of the program.
#include "Input.h"
#include "ProcessState.h"
#include "Run.h"
#include "TabWalk.h"
#include "Wait.h"
#include "Windows.h"
#include "WineProgram.h"

#include <X11/keysym.h>
#include <unistd.h>

#include <set>

namespace e2e {

namespace {

// The icon the program carries, as the desktop gets it, must be resources/mainicon.xpm.
#include "mainicon.xpm"

std::uint32_t XpmColour(char key) {
    for (int i = 1; i <= 10; ++i) {
        const std::string entry = mainicon_xpm[i];
        if (entry[0] == key)
            return entry.find("None") != std::string::npos
                       ? 0
                       : 0xFF000000 |
                             static_cast<std::uint32_t>(std::stoul(entry.substr(5), nullptr, 16));
    }
    return 0x12345678;
}

} // namespace

using WineWindow = StartedWineProgram;

TEST_F(WineWindow, OpensAtItsPlaceWithItsSizeCaptionsAndIcon) {
    const auto w = program.window();
    // Wine draws the frame inside the window: the window is the outer rectangle.
    EXPECT_EQ(xharness::outerRect(d, w), (Rect{402, 345, 406, 96}));
    EXPECT_EQ(xharness::windowTitle(d, w), "Form1");
    EXPECT_GE(program.client().width, ButtonRects[Suspend].right());
    EXPECT_GE(program.client().height, ButtonRects[Resume].bottom());

    const auto expected = ExpectedImage("wine-client.ppm");
    const auto actual = program.Grab({0, 0, expected.width(), expected.height()});
    EXPECT_TRUE(CaptionsMatch(actual, expected)) << "captions differ from the expected rendering";
    if (HasFailure())
        actual.savePpm(testing::TempDir() + "/wine-client-actual.ppm");

    // The icon, pixel for pixel: the 32 x 32 image among those Wine hands the desktop.
    const auto icon = xharness::property32(d, w, "_NET_WM_ICON");
    bool found = false;
    for (std::size_t at = 0; at + 2 < icon.size() && !found; at += 2 + icon[at] * icon[at + 1]) {
        if (icon[at] != 32 || icon[at + 1] != 32)
            continue;
        found = true;
        std::set<unsigned long> colours;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const auto argb = static_cast<std::uint32_t>(icon[at + 2 + y * 32 + x]);
                colours.insert(argb);
                const std::uint32_t expectedArgb = XpmColour(mainicon_xpm[11 + y][x]);
                ASSERT_EQ(argb >> 24 == 0 ? 0 : argb, expectedArgb) << "at " << x << "," << y;
            }
        EXPECT_LE(colours.size(), 16u);
    }
    EXPECT_TRUE(found) << "no 32 x 32 icon";

    EXPECT_EQ(program.Number(), -1) << "nothing is drawn at (10, 10) yet";
    for (const Button b : {WithThread, WithoutThread, Suspend, Resume})
        EXPECT_TRUE(program.Enabled(b)) << "Button" << b + 1;
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(WineWindow, TabCyclesThroughEnabledButtonsAndADisabledOneGivesUpTheFocus) {
    WalkTheButtons(d, program);
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(WineWindow, AWorkerCountsToTheEndWhileTheWindowStaysResponsive) {
    program.Click(WithThread);
    EXPECT_TRUE(program.WaitEnabled(WithThread, false));
    ASSERT_TRUE(program.Changing());
    EXPECT_TRUE(program.Repaints());
    EXPECT_TRUE(program.Changing());
    EXPECT_FALSE(program.Enabled(WithThread)) << "Button1 stays disabled while the worker counts";
    ASSERT_TRUE(program.WaitRunEnd());
    EXPECT_TRUE(program.Still()) << "nothing draws after the end";
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(WineWindow, ThirtySuspendsHoldTheNumberAndResumesGoOnFromIt) {
    program.Click(WithThread);
    ASSERT_TRUE(program.Changing());
    long long last = -1;
    for (int cycle = 0; cycle < 30; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        program.Click(Suspend);
        ASSERT_TRUE(program.WaitEnabled(Suspend, false));
        ASSERT_TRUE(xharness::waitUntil([&] { return program.Still(200ms); }, 2s))
            << "the number stands still";
        const long long held = program.Number();
        ASSERT_TRUE(MidRun(held)) << held;
        EXPECT_GE(held, last) << "the count goes on from where it stopped";
        last = held;
        program.Click(Resume);
        ASSERT_TRUE(program.WaitEnabled(Suspend, true));
        ASSERT_TRUE(program.Changing()) << "the number moves again";
    }
    EXPECT_FALSE(program.Enabled(WithThread));
    ASSERT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(WineWindow, AGuiRunFreezesTheWindowWhileTheNumbersChange) {
    program.Click(WithoutThread);
    ASSERT_TRUE(program.Changing(5s));
    EXPECT_FALSE(program.Repaints(300ms)) << "the window is frozen";
    program.Click(Suspend);
    EXPECT_TRUE(program.Changing()) << "the numbers keep changing";
    // The run completes, and then the click taken in the meantime takes effect.
    ASSERT_TRUE(program.WaitRunEnd());
    EXPECT_TRUE(program.WaitEnabled(Suspend, false));
    EXPECT_TRUE(program.Repaints());
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(WineWindow, EnterHeldOnAButtonClicksItOnce) {
    // On "Без потока": each click would be a whole run, one after the other.
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == WithThread; }, 5s));
    ASSERT_TRUE(xharness::key(d, XK_Tab));
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == WithoutThread; }, 2s));
    ASSERT_TRUE(xharness::holdKey(d, XK_Return, 1500ms)); // well past the repeat's delay
    ASSERT_TRUE(program.WaitRunEnd());
    EXPECT_TRUE(program.Still(2s)) << "a second run started";
    EXPECT_EQ(program.Number(), FullCount);
    ExpectCleanExit(program.process(), program.Close());
}

// "No THread", and the two keys besides a click that close the box.
class RefusedThread : public testing::TestWithParam<xharness::KeySym> {};

TEST_P(RefusedThread, ShowsNoTHreadInABoxOfTheWindowAndLeavesButton1Disabled) {
    if (geteuid() != 0)
        GTEST_SKIP() << "refusing the program a thread takes a control group of its own, and root";
    xharness::Display d;
    WineProgram program(d);
    const xharness::Window box = program.RefuseAThread();
    ASSERT_NE(box, 0u) << "no message box";
    EXPECT_EQ(xharness::windowTitle(d, box), "threaddemo");
    EXPECT_EQ(program.Number(), -1) << "no run started";
    // The system's box is centred on the screen, as a whole.
    const Rect outer = xharness::outerRect(d, box), screen = xharness::screenRect(d);
    EXPECT_NEAR(outer.x + outer.width / 2.0, screen.width / 2.0, 1) << outer;
    EXPECT_NEAR(outer.y + outer.height / 2.0, screen.height / 2.0, 1) << outer;

    // While the box is up, the window takes no clicks.
    program.Click(Suspend);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(program.Enabled(Suspend));

    xharness::key(d, GetParam());
    ASSERT_TRUE(xharness::waitUntil(
        [&] { return !xharness::windowExists(d, box) || !xharness::isViewable(d, box); }, 5s));
    EXPECT_FALSE(program.Enabled(WithThread));
    ExpectCleanExit(program.process(), program.Close());
}

INSTANTIATE_TEST_SUITE_P(Wine, RefusedThread, testing::Values(XK_Return, XK_Escape),
                         [](const auto &info) {
                             return info.param == XK_Return ? "Enter" : "Esc";
                         });

// Closing ends the program at once, whether the worker counts or is suspended.
class WineClosingWithAWorker : public StartedWineProgram,
                               public testing::WithParamInterface<bool> {};

TEST_P(WineClosingWithAWorker, EndsTheProgramAtOnce) {
    program.Click(WithThread);
    ASSERT_TRUE(program.Changing());
    if (GetParam()) {
        program.Click(Suspend);
        ASSERT_TRUE(program.WaitEnabled(Suspend, false));
        ASSERT_TRUE(xharness::waitUntil([&] { return program.Still(200ms); }, 2s));
    }
    ExpectCleanExit(program.process(), program.Close(2s));
}

INSTANTIATE_TEST_SUITE_P(Wine, WineClosingWithAWorker, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Suspended" : "Counting"; });

} // namespace e2e
