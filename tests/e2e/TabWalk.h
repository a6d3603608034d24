// The keyboard focus as the window keeps it in every build: the walk through the buttons by Tab
// and Shift+Tab in tab order, skipping a disabled button, a button that disables itself handing
// the focus to the window, and the end of a run leaving it there.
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

// Goes on from the end of the walk, where "Приостановить" has the focus again: Enter clicks it,
// and it disables itself while the key is down, so that the key's release goes to the window.
// Once it is enabled and focused again, Enter is a new press, which clicks it again, not the
// first one still held.
inline const std::vector<FocusStep> &EnterOnTheButtonThatDisablesItself() {
    static const std::vector<FocusStep> walk = {
        {XK_Return, false, -1, false},      {XK_Tab, false, WithThread, {}},
        {XK_Tab, false, WithoutThread, {}}, {XK_Tab, false, Resume, {}}, // Suspend is skipped
        {XK_Return, false, Resume, true},   {XK_Tab, true, Suspend, {}},
        {XK_Return, false, -1, false},
    };
    return walk;
}

// Takes `steps` in `program`, each key once the one before has done what it does.
template <class AnyProgram>
void TakeTheSteps(xharness::Display &d, AnyProgram &program, const std::vector<FocusStep> &steps) {
    for (const FocusStep &step : steps) {
        ASSERT_TRUE(xharness::key(d, step.key, step.shift));
        EXPECT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == step.focus; }, 2s))
            << "expected focus on " << step.focus << ", have " << program.FocusedButton();
        if (step.suspendEnabled) {
            EXPECT_TRUE(program.WaitEnabled(Suspend, *step.suspendEnabled));
        }
    }
}

// Takes the walk in `program`, just started: a Program, or another build's like it.
template <class AnyProgram> void WalkTheButtons(xharness::Display &d, AnyProgram &program) {
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == WithThread; }, 5s))
        << "WithThread has the focus when the window activates";
    TakeTheSteps(d, program, TabWalk());
}

// Tabs from Button1, which has the focus once the window is up, to "Приостановить".
template <class AnyProgram> void TabToSuspend(xharness::Display &d, AnyProgram &program) {
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == WithThread; }, 5s))
        << "WithThread has the focus when the window activates";
    ASSERT_TRUE(xharness::key(d, XK_Tab) && xharness::key(d, XK_Tab));
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == Suspend; }, 2s))
        << "Tab, Tab from WithThread focused " << program.FocusedButton();
}

// Leaves the focus with the window itself: Space on "Приостановить", which disables itself.
template <class AnyProgram> void FocusTheWindow(xharness::Display &d, AnyProgram &program) {
    ASSERT_NO_FATAL_FAILURE(TabToSuspend(d, program));
    ASSERT_TRUE(xharness::key(d, XK_space));
    ASSERT_TRUE(program.WaitEnabled(Suspend, false));
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == -1; }, 2s))
        << "the disabled Suspend handed the focus to " << program.FocusedButton();
}

// "С потоком" hands the focus to the window, and the run's end, which enables it again, leaves
// the focus there: Enter then clicks nothing. The walk goes through "Приостановить" first, so
// that a focus handed back to the button that had it last would be seen, and clicked.
template <class AnyProgram>
void EndARunWithTheWindowFocused(xharness::Display &d, AnyProgram &program) {
    ASSERT_NO_FATAL_FAILURE(TabToSuspend(d, program));
    program.Click(WithThread);
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == -1; }, 2s))
        << "the window takes the focus from the disabled Button1, not " << program.FocusedButton();
    ASSERT_TRUE(program.WaitRunEnd());
    ASSERT_TRUE(program.Repaints() && program.Repaints());
    EXPECT_EQ(program.FocusedButton(), -1) << "the run's end moved the focus to a button";
    ASSERT_TRUE(xharness::key(d, XK_Return));
    ASSERT_TRUE(program.Repaints() && program.Repaints());
    EXPECT_TRUE(program.Enabled(Suspend)) << "Enter clicked Приостановить";
    EXPECT_TRUE(program.Enabled(WithThread)) << "Enter clicked С потоком";
}

} // namespace e2e
