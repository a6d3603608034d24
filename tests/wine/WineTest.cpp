// The Windows build under Wine, driven as a person does: the window, the keyboard focus, both
// kinds of run, suspend and resume, the message box, and the end of the program.
#include "AwayAndBack.h"
#include "Icon.h"
#include "Input.h"
#include "ProcessState.h"
#include "Run.h"
#include "RunEnd.h"
#include "TabWalk.h"
#include "Wait.h"
#include "Windows.h"
#include "WineProgram.h"

#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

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

    // The icon, pixel for pixel: the small and the large image Wine hands the desktop are the
    // ones drawn for 16 x 16 and 32 x 32.
    const auto offered = OfferedIconImages(xharness::property32(d, w, "_NET_WM_ICON"));
    const auto carried = CarriedIconImages();
    for (const int size : {16, 32}) {
        ASSERT_TRUE(offered.contains(size)) << "no " << size << " x " << size << " icon";
        EXPECT_TRUE(offered.at(size) == carried.at(size))
            << "the " << size << " x " << size << " icon";
    }

    EXPECT_EQ(program.Number(), -1) << "nothing is drawn at (10, 10) yet";
    for (const Button b : {WithThread, WithoutThread, Suspend, Resume})
        EXPECT_TRUE(program.Enabled(b)) << "Button" << b + 1;
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(WineWindow, TabCyclesThroughEnabledButtonsAndADisabledOneGivesUpTheFocus) {
    WalkTheButtons(d, program);
    // The walk leaves the focus on "Приостановить". Enter disables it, and the key goes up with
    // the window focused; once it is enabled and focused again, the next Enter is a new press,
    // not the old one held, and clicks it.
    static const std::vector<FocusStep> enterAgain = {
        {XK_Return, false, -1, false},    // Enter: Suspend disables itself
        {XK_Tab, false, WithThread, {}},  // from the window
        {XK_Tab, true, Resume, {}},       // Suspend is skipped
        {XK_Return, false, Resume, true}, // "Продолжить" enables Suspend again
        {XK_Tab, true, Suspend, {}},      // back to it
        {XK_Return, false, -1, false},    // and Enter clicks it again
    };
    for (const FocusStep &step : enterAgain) {
        ASSERT_TRUE(xharness::key(d, step.key, step.shift));
        ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == step.focus; }, 2s))
            << "expected focus on " << step.focus << ", have " << program.FocusedButton();
        if (step.suspendEnabled) {
            ASSERT_TRUE(program.WaitEnabled(Suspend, *step.suspendEnabled))
                << "Suspend not " << (*step.suspendEnabled ? "enabled" : "disabled");
        }
    }
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(WineWindow, ARunsEndLeavesTheFocusWithTheWindow) {
    EndARunWithTheWindowFocused(d, program);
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

// Whether the client area shows a scroll bar along its bottom edge and along its right edge:
// without one, the face colour runs unbroken along that edge.
std::pair<bool, bool> ScrollBars(const xharness::Image &client) {
    bool horizontal = false, vertical = false;
    for (int x = 0; x < client.width(); ++x)
        horizontal |= client.pixel(x, client.height() - 1) != client.pixel(0, client.height() - 1);
    for (int y = 0; y < client.height(); ++y)
        vertical |= client.pixel(client.width() - 1, y) != client.pixel(client.width() - 1, 0);
    return {horizontal, vertical};
}

// Whether the program's window shows both scroll bars, as its style says (screen_reader.exe
// bars).
bool BothScrollBarsShown(xharness::Display &d) {
    xharness::Process reader("wine", {WindowsBuild() + "/screen_reader.exe", "bars"},
                             WineEnvironment(d));
    const auto status = reader.waitExit(60s);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 &&
           reader.output().starts_with("bars\t1\t1");
}

// Minimised and restored, shrunk and sized back, maximised and restored, at each density: the
// window comes back as it was. At 96 dpi that is without scroll bars; when the density scales
// the buttons past the window's unscaled size, with them, as long as it is too small for them.
class WineAwayAndBack : public testing::TestWithParam<int> {};

TEST_P(WineAwayAndBack, LeavesTheWindowAsItWas) {
    xharness::Display d;
    const int pixelsPerInch = GetParam();
    const WineScreenDensity density(d, pixelsPerInch);
    WineStart start;
    start.atLayoutDensity = pixelsPerInch == 96;
    WineProgram program(d, start);
    const auto w = program.window();
    const Rect before = xharness::clientRect(d, w);
    const Rect client{0, 0, program.client().width, program.client().height};
    const auto picture = program.Grab(client);
    const auto [horizontal, vertical] = ScrollBars(picture);
    if (pixelsPerInch == 96)
        EXPECT_FALSE(horizontal || vertical) << "scroll bars at the start";
    else
        EXPECT_TRUE(horizontal) << "no scroll bar for the scaled buttons";

    // Shrunk, the window shows both scroll bars before it is sized back: Wine might otherwise
    // merge the two sizes, and the program would never have had the bars to decide from.
    const auto shownAway = [&](const AwayAndBack &way) {
        return way.name != "ShrinkAndSizeBack" || BothScrollBarsShown(d);
    };
    for (const AwayAndBack &way : WaysAwayAndBack) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(GoAwayAndBack(d, w, way, before, shownAway))
            << "it is in " << KeepPicture(xharness::grabClient(d, w), way.name + "-away");
        const bool same = xharness::waitUntil(
            [&] { return program.Grab(client).pixels() == picture.pixels(); }, 5s);
        EXPECT_TRUE(same) << "the window differs from before; it is in "
                          << KeepPicture(xharness::grabClient(d, w), way.name);
    }

    // Large enough for the buttons at any of these densities: no scroll bar at all.
    xharness::resize(d, w, 1000, 400);
    const bool none = xharness::waitUntil(
        [&] {
            const Rect large{0, 0, 1000 - 2 * program.client().x,
                             400 - program.client().y - program.client().x};
            return ScrollBars(program.Grab(large)) == std::pair{false, false};
        },
        5s);
    EXPECT_TRUE(none) << "scroll bars in a window large enough; it is in "
                      << KeepPicture(xharness::grabClient(d, w), "large");
    ExpectCleanExit(program.process(), program.Close());
}

INSTANTIATE_TEST_SUITE_P(Wine, WineAwayAndBack, testing::Values(96, 120, 144),
                         [](const auto &info) {
                             return "At" + std::to_string(info.param) + "Dpi";
                         });

TEST_F(WineWindow, GoingAwayAndBackLeavesTheFocusTheWindowHeld) {
    GoAwayAndBackWithTheWindowFocused(d, program);
    ExpectCleanExit(program.process(), program.Close());
}

// The system's code page, as a locale sets it for Wine, and how the captions must look under it.
struct CodePage {
    std::string name;
    std::string locale;
    std::string expected; // a grab of the client area under Wine 8, in tests/e2e/expected
};

std::ostream &operator<<(std::ostream &os, const CodePage &codePage) {
    return os << codePage.name;
}

class WineCaptions : public testing::TestWithParam<CodePage> {};

TEST_P(WineCaptions, ReadRightUnderTheSystemsCodePage) {
    xharness::Display d;
    WineStart start;
    start.environment = {{"LOCPATH", WINE_LOCALES}, {"LC_ALL", GetParam().locale}};
    WineProgram program(d, start);
    const auto expected = ExpectedImage(GetParam().expected);
    ASSERT_FALSE(expected.empty()) << GetParam().expected;
    const auto actual = program.Grab({0, 0, expected.width(), expected.height()});
    EXPECT_TRUE(CaptionsMatch(actual, expected))
        << "captions differ from " << GetParam().expected << "; they are in "
        << KeepPicture(actual, "captions");
    ExpectCleanExit(program.process(), program.Close());
}

// Under 1251 Wine has the layout's face with Cyrillic letters, and draws the captions in it.
// Elsewhere the font is asked for the Cyrillic set, and all draw them alike, in the face the
// mapper chooses for it. Under a code page of two bytes a character, or UTF-8, the system's own
// set would draw boxes.
INSTANTIATE_TEST_SUITE_P(
    Wine, WineCaptions,
    testing::Values(CodePage{"Cyrillic1251", "ru_RU.UTF-8", "wine-client-1251.ppm"},
                    CodePage{"Western1252", "en_US.UTF-8", "wine-client.ppm"},
                    CodePage{"Japanese932", "ja_JP.UTF-8", "wine-client.ppm"},
                    CodePage{"SimplifiedChinese936", "zh_CN.UTF-8", "wine-client.ppm"},
                    CodePage{"Korean949", "ko_KR.UTF-8", "wine-client.ppm"},
                    CodePage{"Utf8", "hi_IN.UTF-8", "wine-client.ppm"}),
    [](const auto &info) { return info.param.name; });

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
