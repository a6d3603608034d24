// The display the end-to-end tests share, $DISPLAY with its window manager, made ready once.
#include "Display.h"
#include "Input.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

namespace {
// The first XTEST key event on a server makes the window manager reload its key bindings; get
// that over with before any test sends keys.
struct PrepareDisplay : testing::Environment {
    void SetUp() override {
        xharness::Display d;
        xharness::primeInput(d);
        xharness::waitForWindowManager(d, std::chrono::seconds(10));
    }
};
const auto *const prepared = testing::AddGlobalTestEnvironment(new PrepareDisplay);
} // namespace
