// The display the end-to-end tests share, $DISPLAY with its window manager, made ready once.
#include "Display.h"
#include "Input.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {
// The first XTEST key event on a server makes the window manager reload its key bindings; get
// that over with before any test sends keys.
struct PrepareDisplay : testing::Environment {
    void SetUp() override {
        xharness::Display d;
        xharness::primeInput(d);
        // The display's window manager is the test runner's, not ours to start: without one,
        // the tests that need it fail on their own, and this says why.
        if (!xharness::waitForWindowManager(d, std::chrono::seconds(10)))
            std::fputs("xharness: no window manager takes windows on $DISPLAY\n", stderr);
    }
};
const auto *const prepared = testing::AddGlobalTestEnvironment(new PrepareDisplay);
} // namespace
