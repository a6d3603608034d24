/*
 * Polls a window through the callbacks of a RunWatch until it shows a finished run, or until what
 * it shows rules one out. Each look is compared with the one before, and a difference in the
 * number or in either button restarts a stillness clock. How long that clock may run depends on
 * the buttons. A failure carries its reason, the last view in words and the path of a picture
 * taken at that moment.
 */
#include "RunEnd.h"

#include "Run.h"

#include <filesystem>
#include <thread>

namespace e2e {

namespace {

// How long the number must stand still before the runs count as over, or as stalled: see
// WaitForRunEnd().
constexpr auto StillAfterButton1Disabled = std::chrono::milliseconds(500);
constexpr auto StillWithButton1Enabled = std::chrono::seconds(3);
// Even a loaded machine draws a counting worker's next number well within this.
constexpr auto StillWhileAWorkerCounts = std::chrono::seconds(5);

std::string States(const RunView &view) {
    return std::string("Button1 ") + (view.button1Enabled ? "enabled" : "disabled") + ", Button3 " +
           (view.button3Enabled ? "enabled" : "disabled");
}

long long Milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

} // namespace

testing::AssertionResult WaitForRunEnd(const RunWatch &watch, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    RunView view = watch.look();
    // One look with Button1 disabled is enough, the first included; from then on 500 ms of
    // stillness counts as an end instead of 3 s.
    bool sawDisabled = !view.button1Enabled;
    auto since = start;
    for (;;) {
        // Tested before the clocks, so a look that shows the finished run succeeds even when the
        // timeout has passed.
        if (view.number == FullCount && view.button1Enabled)
            return testing::AssertionSuccess();
        const auto now = Clock::now();
        std::string wrong;
        // With both buttons disabled neither branch applies: a held worker may stand still until
        // the timeout.
        if (view.button1Enabled) {
            const auto still = sawDisabled ? StillAfterButton1Disabled : StillWithButton1Enabled;
            if (now - since >= still)
                wrong = "Button1 is enabled and the number has stood still for " +
                        std::to_string(Milliseconds(now - since)) + " ms";
        } else if (view.button3Enabled && now - since >= StillWhileAWorkerCounts) {
            wrong = "no worker is held, yet the number has stood still for " +
                    std::to_string(Milliseconds(now - since)) + " ms";
        }
        // A stillness reason found above takes precedence over the timeout. The message counts
        // whole seconds, so 1500 ms reads as "1 s".
        if (wrong.empty() && now - start >= timeout)
            wrong =
                "no run ended within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                " s";
        if (!wrong.empty())
            return testing::AssertionFailure()
                   << wrong << ": it shows " << watch.describe(view) << " instead of " << FullCount
                   << ", " << States(view) << "; the window is in "
                   << KeepPicture(watch.picture(), "run-end");
        std::this_thread::sleep_for(watch.interval);
        const RunView next = watch.look();
        // Button3 counts as a change too: a worker resumed after a long hold gets the full 5 s
        // again before it passes for stalled.
        if (next.number != view.number || next.button1Enabled != view.button1Enabled ||
            next.button3Enabled != view.button3Enabled)
            since = Clock::now();
        view = next;
        sawDisabled |= !view.button1Enabled;
    }
}

std::string KeepPicture(const xharness::Image &picture, const std::string &what) {
    // Null when no test is running; the file name then starts with "picture".
    const auto *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name()
                                       : std::string("picture");
    // Parameterized tests have slashes in their names, which would be taken for directories:
    // "A/B.C/0" becomes "A_B.C_0".
    for (char &c : name)
        if (c == '/')
            c = '_';
    const auto path = std::filesystem::absolute(name + "-" + what + ".ppm");
    // A failed write is told in the returned text, so the caller's own failure message still comes
    // out.
    if (!picture.savePpm(path.string()))
        return "no picture (" + path.string() + " cannot be written)";
    return path.string();
}

} // namespace e2e
