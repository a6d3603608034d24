// The main window as a person sees it: place, size, caption, icon, buttons, keyboard focus,
// resizing, screen density, and closing.
#include "AwayAndBack.h"
#include "Display.h"
#include "Icon.h"
#include "Input.h"
#include "Process.h"
#include "Program.h"
#include "RunEnd.h"
#include "Screen.h"
#include "TabWalk.h"
#include "Wait.h"
#include "Windows.h"
#include "Xvfb.h"

#include <FL/Enumerations.H>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace e2e {

using Window = StartedProgram;

TEST_F(Window, OpensAtItsPlaceWithItsSizeCaptionAndIcon) {
    const auto w = program.window();

    // Under a window manager the outer rectangle, frame included, is the stored one.
    ASSERT_TRUE(xharness::frameExtents(d, w).has_value()) << "no window manager frame";
    EXPECT_EQ(xharness::outerRect(d, w), (Rect{402, 345, 406, 96}));
    EXPECT_EQ(xharness::windowTitle(d, w), "Form1");
    EXPECT_EQ(xharness::windowClass(d, w).first, "threaddemo");

    // The icon, every image pixel for pixel as drawn for its size.
    const auto offered = OfferedIconImages(xharness::property32(d, w, "_NET_WM_ICON"));
    for (const auto &[size, pixels] : CarriedIconImages()) {
        ASSERT_TRUE(offered.contains(size)) << "no " << size << " x " << size << " icon";
        EXPECT_TRUE(offered.at(size) == pixels) << "the " << size << " x " << size << " icon";
    }

    EXPECT_EQ(program.Number(), -1) << "nothing is drawn at (10, 10) yet";
    for (const Button b : {WithThread, WithoutThread, Suspend, Resume})
        EXPECT_TRUE(program.Enabled(b)) << "Button" << b + 1;
}

TEST_F(Window, LooksAsExpected) {
    const auto expected = ExpectedClientArea();
    ASSERT_FALSE(expected.empty());
    const auto actual =
        xharness::grab(d, program.window(), {0, 0, expected.width(), expected.height()});

    // Exact everywhere but inside the buttons, where the captions' anti-aliasing may differ a
    // little between font renderers.
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            bool inLabel = false;
            for (const Rect &r : ButtonRects)
                inLabel |= CaptionArea(r).contains(x, y);
            if (!inLabel) {
                ASSERT_EQ(actual.pixel(x, y), expected.pixel(x, y)) << "at " << x << "," << y;
            }
        }
    EXPECT_TRUE(CaptionsMatch(actual, expected)) << "captions differ from the expected rendering";
    if (HasFailure())
        actual.savePpm(testing::TempDir() + "/client-actual.ppm");
}

// The comparison of captions tolerates a renderer's smoothing, not a caption out of place: the
// expected picture with any one caption moved by one pixel, any way, does not match it.
TEST(ExpectedCaptions, OneMovedByAPixelDoesNotMatch) {
    const auto expected = ExpectedClientArea();
    ASSERT_FALSE(expected.empty());
    const struct {
        const char *way;
        int dx, dy;
    } moves[] = {{"left", -1, 0}, {"right", 1, 0}, {"up", 0, -1}, {"down", 0, 1}};
    for (const Rect &button : ButtonRects)
        for (const auto &move : moves) {
            auto moved = expected;
            const Rect caption = CaptionArea(button);
            for (int y = caption.y; y < caption.bottom(); ++y)
                for (int x = caption.x; x < caption.right(); ++x)
                    moved.setPixel(x, y, expected.pixel(x - move.dx, y - move.dy));
            EXPECT_FALSE(CaptionsMatch(moved, expected))
                << "the caption at " << button << " moved " << move.way;
        }
}

TEST_F(Window, TabCyclesThroughEnabledButtonsAndADisabledOneGivesUpTheFocus) {
    ASSERT_NO_FATAL_FAILURE(WalkTheButtons(d, program));
    ASSERT_NO_FATAL_FAILURE(TakeTheSteps(d, program, EnterOnTheButtonThatDisablesItself()));
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(Window, ARunsEndLeavesTheFocusWithTheWindow) {
    EndARunWithTheWindowFocused(d, program);
    ExpectCleanExit(program.process(), program.Close());
}

// Space on a focused button pushes it in and clicks it when the key goes up, as the desktop's
// buttons do; should the focus move away while the key is down, the button comes back up and
// nothing is clicked. Button1 starts a worker, so a click shows as a number at (10, 10).
enum class WhileSpaceIsDown { Nothing, TabToTheNextButton, AnotherWindowTakesTheFocus };

struct SpaceCase {
    const char *name;
    WhileSpaceIsDown meanwhile;
};

void PrintTo(const SpaceCase &c, std::ostream *os) {
    *os << c.name;
}

class SpaceOnButton1 : public StartedProgram, public testing::WithParamInterface<SpaceCase> {};

TEST_P(SpaceOnButton1, PushesItInAndClicksOnlyWhenReleasedOnIt) {
    const auto w = program.window();
    const Rect button1 = ButtonRects[WithThread];
    // The button's top edge: light when it stands out, dark when it is pushed in.
    const auto edge = [this, w, button1] {
        return xharness::grab(d, w, {button1.x, button1.y, button1.width, 2});
    };
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == WithThread; }, 5s));
    const auto up = edge();

    ASSERT_TRUE(xharness::keyDown(d, XK_space));
    EXPECT_TRUE(xharness::waitUntil([&] { return edge().pixels() != up.pixels(); }, 2s))
        << "Button1 is not drawn pushed in while Space is down";
    // Held down a while, as a person's press is, with no click.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(program.Number(), -1) << "a number is drawn before Space went up";
    EXPECT_TRUE(program.Enabled(WithThread)) << "Button1 is clicked before Space went up";

    const WhileSpaceIsDown meanwhile = GetParam().meanwhile;
    ::Window other = 0;
    if (meanwhile == WhileSpaceIsDown::TabToTheNextButton) {
        ASSERT_TRUE(xharness::key(d, XK_Tab));
        ASSERT_TRUE(
            xharness::waitUntil([&] { return program.FocusedButton() == WithoutThread; }, 2s));
    } else if (meanwhile == WhileSpaceIsDown::AnotherWindowTakesTheFocus) {
        other = XCreateSimpleWindow(d, d.root(), 0, 0, 50, 50, 0, 0, 0);
        XMapRaised(d, other);
        XSync(d, False);
        ASSERT_TRUE(xharness::waitUntil([&] { return xharness::isViewable(d, other); }, 2s));
        XSetInputFocus(d, other, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    ASSERT_TRUE(xharness::keyUp(d, XK_space));
    if (other != 0) {
        XDestroyWindow(d, other);
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
    }

    if (meanwhile == WhileSpaceIsDown::Nothing) {
        EXPECT_TRUE(program.WaitEnabled(WithThread, false)) << "Space going up does not click";
        EXPECT_TRUE(program.Counting()) << "no worker counts";
    } else {
        EXPECT_TRUE(xharness::waitUntil([&] { return edge().pixels() == up.pixels(); }, 2s))
            << "Button1 is left pushed in";
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(program.Number(), -1) << "Space going up elsewhere clicked Button1";
        EXPECT_TRUE(program.Enabled(WithThread));
    }
    if (HasFailure())
        xharness::grabClient(d, w).savePpm(testing::TempDir() + "/space-" + GetParam().name +
                                           ".ppm");
    ExpectCleanExit(program.process(), program.Close());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SpaceOnButton1,
    testing::Values(SpaceCase{"ReleasedOnIt", WhileSpaceIsDown::Nothing},
                    SpaceCase{"FocusTabbedAway", WhileSpaceIsDown::TabToTheNextButton},
                    SpaceCase{"FocusTakenByAnotherWindow",
                              WhileSpaceIsDown::AnotherWindowTakesTheFocus}),
    [](const testing::TestParamInfo<SpaceCase> &info) { return std::string(info.param.name); });

TEST_F(Window, ResizingKeepsTheButtonsAndShowsScrollBarsWhenTooSmall) {
    const auto w = program.window();
    const Rect button = ButtonRects[WithThread];
    const auto before = xharness::grab(d, w, button);
    // What stays visible of it when the window is too small: its top left, inside both bars.
    const Rect topLeft{button.x, button.y, 60, 20};
    const auto topLeftBefore = xharness::grab(d, w, topLeft);

    // Larger: the buttons stay where they are, no scroll bars.
    xharness::resize(d, w, 600, 200);
    ASSERT_TRUE(xharness::waitUntil([&] { return xharness::clientRect(d, w).width == 600; }, 2s));
    ASSERT_TRUE(program.Repaints());
    EXPECT_EQ(xharness::grab(d, w, button).pixels(), before.pixels());
    const auto background = xharness::grab(d, w, {0, 180, 600, 20}).pixels();
    EXPECT_EQ(std::set<std::uint32_t>(background.begin(), background.end()).size(), 1u);

    // Narrower than the buttons' right edge and lower than their bottom: both scroll bars.
    xharness::resize(d, w, 300, 45);
    ASSERT_TRUE(xharness::waitUntil([&] { return xharness::clientRect(d, w).width == 300; }, 2s));
    auto hasBar = [&](Rect strip) {
        const auto pixels = xharness::grab(d, w, strip).pixels();
        return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size() > 2;
    };
    EXPECT_TRUE(xharness::waitUntil(
        [&] {
            return hasBar({0, 37, 200, 1});
        },
        2s))
        << "horizontal scroll bar";
    EXPECT_TRUE(xharness::waitUntil(
        [&] {
            return hasBar({292, 0, 1, 25});
        },
        2s))
        << "vertical scroll bar";
    // WithThread is still where it was, as it was, left of the vertical bar and above the
    // horizontal one.
    EXPECT_EQ(xharness::grab(d, w, topLeft).pixels(), topLeftBefore.pixels());
    EXPECT_TRUE(program.Enabled(WithThread));
    ExpectCleanExit(program.process(), program.Close());
}

// Minimised and restored, shrunk and sized back, maximised and restored: the window comes back as
// it was, with no scroll bar left over from the small size.
class WindowAwayAndBack : public StartedProgram, public testing::WithParamInterface<AwayAndBack> {};

TEST_P(WindowAwayAndBack, LeavesTheWindowAsItWas) {
    const auto w = program.window();
    const Rect before = xharness::clientRect(d, w);
    const auto picture = xharness::grabClient(d, w);
    ASSERT_TRUE(GoAwayAndBack(d, w, GetParam(), before));
    const bool same = xharness::waitUntil(
        [&] { return xharness::grabClient(d, w).pixels() == picture.pixels(); }, 5s);
    EXPECT_TRUE(same) << "the client area differs from before; it is in "
                      << KeepPicture(xharness::grabClient(d, w), "after");
    EXPECT_TRUE(program.Enabled(WithThread));
    ExpectCleanExit(program.process(), program.Close());
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowAwayAndBack, testing::ValuesIn(WaysAwayAndBack),
                         [](const auto &info) { return info.param.name; });

TEST_F(Window, GoingAwayAndBackLeavesTheFocusTheWindowHeld) {
    GoAwayAndBackWithTheWindowFocused(d, program);
    ExpectCleanExit(program.process(), program.Close());
}

// A screen's density: the server's own (Xvfb -dpi), and the desktop's setting, Xft.dpi, which wins.
struct Density {
    std::string name;
    int serverDpi;
    std::string resources; // merged with xrdb before the program starts
    bool scaled;           // to 144 dpi; otherwise as at 96
};

std::ostream &operator<<(std::ostream &os, const Density &density) {
    return os << density.name;
}

class OnAScreen : public testing::TestWithParam<Density> {};

TEST_P(OnAScreen, FontAndButtonsFollowTheDesktopsDensityButNotTheWindow) {
    xharness::XvfbOptions options;
    options.dpi = GetParam().serverDpi;
    options.width = 1280;
    options.height = 1024;
    xharness::Xvfb server(options);
    if (!GetParam().resources.empty()) {
        const std::string file = testing::TempDir() + "/resources";
        std::ofstream(file) << GetParam().resources;
        xharness::Process xrdb("xrdb", {"-nocpp", "-merge", file}, server.environment());
        const auto status = xrdb.waitExit(10s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xrdb.errors();
    }
    xharness::Display d(server.displayName());
    Program program(d);
    const auto w = program.window();
    // No window manager here: the window itself is the outer rectangle.
    EXPECT_EQ(xharness::outerRect(d, w), (Rect{402, 345, 406, 96}));

    if (!GetParam().scaled) {
        const auto expected = ExpectedClientArea();
        EXPECT_TRUE(CaptionsMatch(xharness::grab(d, w, {0, 0, expected.width(), expected.height()}),
                                  expected));
        ExpectCleanExit(program.process(), program.Close());
        return;
    }
    // The font grows from 11 to 17 pixels, a line from 13 to 20, the buttons by 20/13.
    const Rect scaledButton1{332, 0, 115, 38};
    EXPECT_TRUE(xharness::buttonLooksEnabled(d, w, scaledButton1));
    EXPECT_GT(xharness::red(xharness::darkestPixel(d, w, {216, 0, 100, 25}, 0)), 200)
        << "nothing is left at WithThread's unscaled place";
    // Taller captions: the label spans more rows than an 11 pixel font can.
    const auto label = xharness::grab(d, w, {scaledButton1.x + 4, 4, scaledButton1.width - 8, 30});
    int top = label.height(), bottom = -1;
    for (int y = 0; y < label.height(); ++y)
        for (int x = 0; x < label.width(); ++x)
            if (xharness::red(label.pixel(x, y)) < 100) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_GE(bottom - top + 1, 13);
    // Suspend's right edge now lies outside the window: scroll bars appear.
    const auto strip = xharness::grab(d, w, {0, 88, 300, 1}).pixels();
    EXPECT_GT(std::set<std::uint32_t>(strip.begin(), strip.end()).size(), 2u);
    if (HasFailure())
        xharness::grabClient(d, w).savePpm(testing::TempDir() + "/dense-screen.ppm");
    ExpectCleanExit(program.process(), program.Close());
}

INSTANTIATE_TEST_SUITE_P(
    Densities, OnAScreen,
    testing::Values(Density{"DenseServer", 144, "", true},
                    Density{"DesktopScaledOnA96DpiServer", 96, "Xft.dpi: 144\n", true},
                    Density{"DesktopAt96OnADenseServer", 144, "Xft.dpi: 96\n", false}),
    [](const testing::TestParamInfo<Density> &info) { return info.param.name; });

// The window on a screen of another depth than 24 bits: the same colours, within what the depth
// can show. At 8 bits the visual has a colour map of 256 cells; at 16 and 30 bits its colours are
// direct, with fewer or more bits per channel.
class AtADepth : public testing::TestWithParam<int> {};

// How far a colour may be off at a depth, in a channel. FLTK 1.4 draws through cairo, with the
// RENDER extension, which on a screen with a colour map reaches only the colours the server
// allocated at its start, whatever the program allocates: every grey comes out as the nearest of
// the server's own ramp, whose steps are some 21 apart, and the face as white.
int ColourTolerance(int depth) {
    return depth == 8 && FL_API_VERSION >= 10400 ? 32 : 8;
}

// How many pixels of `area` differ between the two pictures by more than `tolerance` in a channel.
int PixelsOff(const xharness::Image &actual, const xharness::Image &expected, const Rect &area,
              int tolerance) {
    int off = 0;
    for (int y = area.y; y < area.bottom(); ++y)
        for (int x = area.x; x < area.right(); ++x) {
            const auto a = actual.pixel(x, y), e = expected.pixel(x, y);
            off += std::max({std::abs(xharness::red(a) - xharness::red(e)),
                             std::abs(xharness::green(a) - xharness::green(e)),
                             std::abs(xharness::blue(a) - xharness::blue(e))}) > tolerance;
        }
    return off;
}

TEST_P(AtADepth, LooksAsAt24BitsWithButtonsEnabledAndDisabled) {
    auto server = [](int depth) {
        xharness::XvfbOptions options;
        options.depth = depth;
        options.width = 1280;
        options.height = 1024;
        return std::make_unique<xharness::Xvfb>(options);
    };
    const auto referenceServer = server(24), testedServer = server(GetParam());
    xharness::Display referenceDisplay(referenceServer->displayName());
    xharness::Display d(testedServer->displayName());
    Program reference(referenceDisplay), program(d);

    // The face, frames and background within a step of the channels' resolution. Inside a
    // caption's box, where text is smoothed at 24 bits and cannot be with a colour map, the
    // letters' edges may differ: up to a tenth of a long caption's box, and up to a fifth here.
    auto expectAlike = [&](const char *state) {
        const Rect area{0, 0, 400, 60};
        const auto expected = xharness::grab(referenceDisplay, reference.window(), area);
        const auto actual = xharness::grab(d, program.window(), area);
        int outside = 0;
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) {
                bool inCaption = false;
                for (const Rect &b : ButtonRects)
                    inCaption |= CaptionArea(b).contains(x, y);
                outside += !inCaption &&
                           PixelsOff(actual, expected, {x, y, 1, 1}, ColourTolerance(GetParam()));
            }
        EXPECT_EQ(outside, 0) << state << ": pixels off outside the captions";
        for (const Button b : {WithThread, WithoutThread, Suspend, Resume}) {
            const Rect caption = CaptionArea(ButtonRects[b]);
            EXPECT_LE(PixelsOff(actual, expected, caption, 64), caption.width * caption.height / 5)
                << state << ": Button" << b + 1 << "'s caption";
        }
        if (HasFailure())
            actual.savePpm(testing::TempDir() + "/depth-" + std::to_string(GetParam()) + "-" +
                           state + ".ppm");
    };
    expectAlike("enabled");
    reference.Click(Suspend);
    program.Click(Suspend);
    ASSERT_TRUE(reference.WaitEnabled(Suspend, false));
    ASSERT_TRUE(program.WaitEnabled(Suspend, false));
    expectAlike("disabled");

    // The message box has the face of the buttons: all but its text's edges alike.
    if (BuiltWith("address"))
        return; // its shadow memory does not fit under the address-space limit that brings it
    const auto referenceBox = reference.RefuseAThread(), box = program.RefuseAThread();
    ASSERT_NE(referenceBox, 0u);
    ASSERT_NE(box, 0u);
    const auto expected = xharness::grabClient(referenceDisplay, referenceBox);
    const auto actual = xharness::grabClient(d, box);
    ASSERT_EQ(actual.width(), expected.width());
    ASSERT_EQ(actual.height(), expected.height());
    EXPECT_LE(PixelsOff(actual, expected, {0, 0, actual.width(), actual.height()},
                        ColourTolerance(GetParam())),
              actual.width() * actual.height() / 20)
        << "the message box";
}

INSTANTIATE_TEST_SUITE_P(Depths, AtADepth, testing::Values(8, 16, 30),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::to_string(info.param) + "Bits";
                         });

TEST_F(Window, ClosingEndsTheProgramCleanly) {
    ExpectCleanExit(program.process(), program.Close());
}

} // namespace e2e
