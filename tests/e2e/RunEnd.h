// Waiting for the runs under way to end, as the screen shows them, for the program on X11 and
// for its Windows build under Wine alike: each driver says how it reads the window.
#pragma once

#include "Screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace e2e {

// What one look at the window shows of the runs.
struct RunView {
    long long number = -1; // at (10, 10); -1 when none is there
    bool button1Enabled = false;
    bool button3Enabled = false; // disabled: a worker is held by "Приостановить"
};

// How a driver reads its window.
struct RunWatch {
    std::function<RunView()> look;
    // The view in words, more exactly than the bare number where the driver can say more.
    std::function<std::string(const RunView &)> describe;
    // A picture of the window, kept when the wait fails.
    std::function<xharness::Image()> picture;
    std::chrono::milliseconds interval{50};
};

// Waits for the runs under way to end, and says whether they ended as a whole run does:
// "4000000" at (10, 10) with Button1 enabled. It fails as soon as the screen shows that they
// will not:
// - Button1 enabled and the number standing still: a run ended short, or no run is under way.
//   Once Button1 was seen disabled, its turning enabled is the end, and the number need stand
//   still only a moment, to pass over a button caught half redrawn; with Button1 enabled all
//   along (a run on the GUI thread, or a worker's after another's end) for longer, so that
//   neither a click still on its way nor a loaded machine passes for an end.
// - Button1 disabled, no worker held by "Приостановить", and the number standing still: a
//   worker stalled.
// `timeout` bounds only runs that go on and never end, or a worker that is held. A failure
// names the number, the states of Button1 and Button3, and where the picture of the window is.
testing::AssertionResult WaitForRunEnd(const RunWatch &watch, std::chrono::milliseconds timeout);

// Keeps a picture for a failing test in the directory it runs in, named after the test and
// `what`, and returns its path.
std::string KeepPicture(const xharness::Image &picture, const std::string &what);

} // namespace e2e
