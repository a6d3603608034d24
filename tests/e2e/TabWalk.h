// The walk through the buttons by keyboard that the window takes in every build: Tab and
// Shift+Tab in tab order, skipping a disabled button, and a button that disables itself handing
// the focus to the window.
#pragma once

#include "Display.h"
#include "Input.h"
#include "Program.h"
#include "Wait.h"

#include <X11/keysym.h>

#include <optional>
#include <vector>

namespace e2e {

// A key, with or without Shift; the button that then shows the focus (-1: none, the window has
// it); for a key that clicks, the state it leaves Suspend in.
struct FocusStep {
    xharness::KeySym key;
    bool shift;
    int focus;
    std::optional<bool> suspendEnabled;
};

inline const std::vector<FocusStep> &TabWalk() {
    static const std::vector<FocusStep> walk = {
        {XK_Tab, false, WithoutThread, {}},
        {XK_Tab, false, Suspend, {}},
        {XK_Tab, false, Resume, {}},
        {XK_Tab, false, WithThread, {}},
        {XK_Tab, true, Resume, {}},
        {XK_Tab, true, Suspend, {}},
        // Space clicks "Приостановить", which disables itself and hands the focus to the window.
        {XK_space, false, -1, false},
        {XK_Tab, false, WithThread, {}},
        {XK_Tab, false, WithoutThread, {}},
        {XK_Tab, false, Resume, {}}, // Suspend is skipped
        {XK_Tab, false, WithThread, {}},
        {XK_Tab, true, Resume, {}},
        // Enter clicks "Продолжить", which enables Suspend again.
        {XK_Return, false, Resume, true},
        {XK_Tab, true, Suspend, {}},
    };
    return walk;
}

// Takes the walk in `program`, just started: a Program, or another build's like it.
template <class AnyProgram> void WalkTheButtons(xharness::Display &d, AnyProgram &program) {
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == WithThread; }, 5s))
        << "WithThread has the focus when the window activates";
    for (const FocusStep &step : TabWalk()) {
        ASSERT_TRUE(xharness::key(d, step.key, step.shift));
        EXPECT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == step.focus; }, 2s))
            << "expected focus on " << step.focus << ", have " << program.FocusedButton();
        if (step.suspendEnabled) {
            EXPECT_TRUE(program.WaitEnabled(Suspend, *step.suspendEnabled));
        }
    }
}

} // namespace e2e
