// The ways a person sends a window away from its place and size and brings it back, which leave
// it as it was in every build: minimise and restore, shrink and size back, maximise and restore.
#pragma once

#include "Display.h"
#include "TabWalk.h"
#include "Wait.h"
#include "Windows.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace e2e {

using namespace std::chrono_literals;

struct AwayAndBack {
    std::string name;
    // Sends the window away from `before`, its rectangle, and says when it shows as away.
    void (*away)(xharness::Display &d, xharness::Window w, const xharness::Rect &before);
    bool (*isAway)(xharness::Display &d, xharness::Window w, const xharness::Rect &before);
    void (*back)(xharness::Display &d, xharness::Window w, const xharness::Rect &before);
};

inline std::ostream &operator<<(std::ostream &os, const AwayAndBack &way) {
    return os << way.name;
}

// Smaller than the buttons' extent both ways, in every build.
constexpr int ShrunkWidth = 300;
constexpr int ShrunkHeight = 50;

inline const AwayAndBack WaysAwayAndBack[] = {
    {"MinimiseAndRestore",
     [](xharness::Display &d, xharness::Window w, const xharness::Rect &) {
         xharness::minimise(d, w);
     },
     [](xharness::Display &d, xharness::Window w, const xharness::Rect &) {
         return !xharness::isViewable(d, w);
     },
     [](xharness::Display &d, xharness::Window w, const xharness::Rect &) {
         xharness::activate(d, w);
     }},
    {"ShrinkAndSizeBack",
     [](xharness::Display &d, xharness::Window w, const xharness::Rect &) {
         xharness::resize(d, w, ShrunkWidth, ShrunkHeight);
     },
     [](xharness::Display &d, xharness::Window w, const xharness::Rect &) {
         const xharness::Rect now = xharness::clientRect(d, w);
         return now.width == ShrunkWidth && now.height == ShrunkHeight;
     },
     [](xharness::Display &d, xharness::Window w, const xharness::Rect &before) {
         xharness::resize(d, w, before.width, before.height);
     }},
    {"MaximiseAndRestore",
     [](xharness::Display &d, xharness::Window w, const xharness::Rect &) {
         xharness::maximise(d, w, true);
     },
     [](xharness::Display &d, xharness::Window w, const xharness::Rect &before) {
         return xharness::clientRect(d, w).width > before.width;
     },
     [](xharness::Display &d, xharness::Window w, const xharness::Rect &) {
         xharness::maximise(d, w, false);
     }},
};

// Sends the window away one way and brings it back to `before`, its rectangle: it must leave and
// come back to exactly that place and size. `shownAway`, when given, says when the program has
// also shown the window as it is away (its scroll bars, say); until then it is not brought back,
// since a window manager or Wine may merge two sizes that come close together, and the program
// would never see the first.
inline testing::AssertionResult
GoAwayAndBack(xharness::Display &d, xharness::Window w, const AwayAndBack &way,
              const xharness::Rect &before,
              const std::function<bool(const AwayAndBack &)> &shownAway = nullptr) {
    way.away(d, w, before);
    if (!xharness::waitUntil([&] { return way.isAway(d, w, before); }, 5s))
        return testing::AssertionFailure() << way.name << ": the window did not go away";
    if (shownAway && !xharness::waitUntil([&] { return shownAway(way); }, 30s))
        return testing::AssertionFailure() << way.name << ": the program did not show it away";
    way.back(d, w, before);
    if (!xharness::waitUntil(
            [&] { return xharness::isViewable(d, w) && xharness::clientRect(d, w) == before; }, 5s))
        return testing::AssertionFailure() << way.name << ": the window is back at "
                                           << xharness::clientRect(d, w) << ", not " << before;
    return testing::AssertionSuccess();
}

// With the focus on the window itself, each way leaves it there: FLTK, say, would hand it to a
// button when the window is active again, and the next Space or Enter would click that.
template <class AnyProgram>
void GoAwayAndBackWithTheWindowFocused(xharness::Display &d, AnyProgram &program) {
    ASSERT_NO_FATAL_FAILURE(FocusTheWindow(d, program));
    const auto w = program.window();
    const xharness::Rect before = xharness::clientRect(d, w);
    for (const AwayAndBack &way : WaysAwayAndBack) {
        ASSERT_TRUE(GoAwayAndBack(d, w, way, before));
        ASSERT_TRUE(program.Repaints() && program.Repaints());
        ASSERT_EQ(program.FocusedButton(), -1)
            << way.name << " handed the focus the window held to a button";
    }
}

} // namespace e2e
