// Counting on a worker thread: the window stays responsive, and the worker can be suspended and
// resumed.
#include "Display.h"
#include "Input.h"
#include "ProcessState.h"
#include "Program.h"
#include "Run.h"
#include "Screen.h"
#include "Wait.h"
#include "Windows.h"

#include <X11/keysym.h>

namespace e2e {

using Worker = StartedProgram;

TEST_F(Worker, CountsWhileTheWindowStaysResponsive) {
    program.Click(WithThread);
    EXPECT_TRUE(program.WaitEnabled(WithThread, false));
    ASSERT_TRUE(program.Counting());
    EXPECT_TRUE(program.Repaints());
    EXPECT_TRUE(program.Counting());
    EXPECT_FALSE(program.Enabled(WithThread)) << "Button1 stays disabled while the worker counts";
    ASSERT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(Worker, SuspendFreezesTheNumberAndResumeGoesOnToTheEnd) {
    ASSERT_NO_FATAL_FAILURE(program.StartWorker());

    program.Click(Suspend);
    ASSERT_TRUE(program.WaitEnabled(Suspend, false));
    const long long frozen = program.Frozen();
    ASSERT_GE(frozen, 0) << "the number stands still";
    EXPECT_LT(frozen, FullCount);
    EXPECT_TRUE(program.Repaints()) << "the window works while the worker is suspended";
    EXPECT_FALSE(program.Enabled(WithThread));

    // A repaint wiped it; resumed, the worker goes on from where it stopped.
    program.Click(Resume);
    EXPECT_TRUE(program.WaitEnabled(Suspend, true));
    EXPECT_TRUE(program.WaitNumber([&](long long n) { return n > frozen; }, 2s));
    ASSERT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(Worker, SuspendAndResumeWithoutACountingWorkerOnlyChangeButton3) {
    // Before any worker.
    program.Click(Suspend);
    EXPECT_TRUE(program.WaitEnabled(Suspend, false));
    program.Click(Resume);
    EXPECT_TRUE(program.WaitEnabled(Suspend, true));
    EXPECT_EQ(program.Number(), -1);
    EXPECT_TRUE(program.Enabled(WithThread));

    // "Продолжить" while the worker counts: nothing changes.
    ASSERT_NO_FATAL_FAILURE(program.StartWorker());
    program.Click(Resume);
    EXPECT_TRUE(program.Counting());
    EXPECT_TRUE(program.Enabled(Suspend));

    // After the worker has ended.
    ASSERT_TRUE(program.WaitRunEnd());
    program.Click(Suspend);
    EXPECT_TRUE(program.WaitEnabled(Suspend, false));
    EXPECT_EQ(program.Number(), FullCount);
    program.Click(Resume);
    EXPECT_TRUE(program.WaitEnabled(Suspend, true));
    EXPECT_TRUE(program.Enabled(WithThread));
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(Worker, AGuiRunFreesButton1AndASecondWorkerTakesTheButtons) {
    // The first worker is held early on, so that it surely outlasts the GUI thread's run.
    ASSERT_NO_FATAL_FAILURE(program.HoldWorker());

    // The GUI thread's run freezes the window, then enables Button1; the worker still exists.
    program.Click(WithoutThread);
    ASSERT_TRUE(xharness::waitUntil([&] { return !program.Repaints(200ms); }, 2s));
    ASSERT_TRUE(program.WaitEnabled(WithThread, true, 60s));
    EXPECT_TRUE(program.Repaints());
    program.Click(Resume);
    ASSERT_TRUE(program.WaitNumber(MidRun, 2s)) << "the first worker goes on";

    // A second worker; "Приостановить" reaches it, not the first, which counts on to the end.
    program.Click(WithThread);
    ASSERT_TRUE(program.WaitEnabled(WithThread, false));
    program.Click(Suspend);
    ASSERT_TRUE(program.WaitEnabled(Suspend, false));
    ASSERT_TRUE(program.WaitRunEnd()) << "the first worker completes";
    EXPECT_EQ(program.Frozen(), FullCount) << "the second stands still";

    program.Click(Resume);
    ASSERT_TRUE(program.WaitNumber(MidRun, 2s))
        << "the second goes on, over the first one's last number";
    ASSERT_TRUE(program.WaitRunEnd(60s));
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(Worker, AWorkersEndTakesEffectBeforeAClickQueuedBehindIt) {
    const pid_t pid = program.process().pid();

    // The first worker is near its end when the GUI thread's run begins, so that it ends while the
    // run freezes the window; "С потоком" clicked during the freeze waits in the queue behind its
    // hand-over. The two share the server, not always evenly: on a loaded machine the worker was
    // seen to get a third of it, so it is left well under a fifth of the run's 4 million numbers.
    program.Click(WithThread);
    ASSERT_TRUE(program.WaitNumber([](long long n) { return n > 3200000 && n < 3800000; }, 30s));
    const int withAWorker = ThreadCount(pid);
    program.Click(WithoutThread);
    ASSERT_TRUE(xharness::waitUntil([&] { return !program.Repaints(200ms); }, 2s));
    EXPECT_FALSE(program.Enabled(WithThread)) << "the worker had ended before the run began";
    program.Click(WithThread);
    ASSERT_TRUE(xharness::waitUntil([&] { return ThreadCount(pid) < withAWorker; }, 60s))
        << "the first worker ends";
    ASSERT_FALSE(program.Repaints(200ms)) << "the first worker ended during the freeze";

    // The run ends and enables Button1; the queued click then starts the second worker, and
    // Button1 stays disabled for as long as it counts.
    ASSERT_TRUE(xharness::waitUntil([&] { return ThreadCount(pid) == withAWorker; }, 60s))
        << "the queued click starts the second worker";
    for (int i = 0; i < 20 && ThreadCount(pid) == withAWorker; ++i) {
        EXPECT_FALSE(program.Enabled(WithThread)) << "Button1 while the second worker counts";
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

// Closing ends the program at once, whether the worker counts or is suspended.
class ClosingWithAWorker : public StartedProgram, public testing::WithParamInterface<bool> {};

TEST_P(ClosingWithAWorker, EndsTheProgramAtOnce) {
    const bool suspended = GetParam();
    ASSERT_NO_FATAL_FAILURE(suspended ? program.HoldWorker() : program.StartWorker());
    ExpectCleanExit(program.process(), program.Close(EndsAtOnce));
}

INSTANTIATE_TEST_SUITE_P(Worker, ClosingWithAWorker, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Suspended" : "Counting"; });

bool Gone(xharness::Display &d, xharness::Window w) {
    return xharness::waitUntil(
        [&] { return !xharness::windowExists(d, w) || !xharness::isViewable(d, w); }, 5s);
}

TEST_F(Worker, ARefusedThreadShowsNoTHreadAndLeavesButton1Disabled) {
    if (BuiltWith("address"))
        GTEST_SKIP()
            << "AddressSanitizer's shadow memory does not fit under an address-space limit";
    const xharness::Window box = program.RefuseAThread();
    ASSERT_NE(box, 0u) << "no message box";
    EXPECT_EQ(program.Number(), -1) << "no run started";

    // While the box is up, the main window takes no clicks.
    program.Click(Suspend);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(program.Enabled(Suspend));

    xharness::key(d, XK_Return);
    ASSERT_TRUE(Gone(d, box));
    EXPECT_FALSE(program.Enabled(WithThread));

    // Button1 stays disabled until a run ends: here, one on the GUI thread.
    ASSERT_TRUE(SetSoftLimit(program.process().pid(), RLIMIT_AS, RLIM_INFINITY));
    program.Click(WithoutThread);
    ASSERT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

TEST(MessageBox, SaysNoTHreadInTheMiddleOfTheScreen) {
    if (BuiltWith("address"))
        GTEST_SKIP()
            << "AddressSanitizer's shadow memory does not fit under an address-space limit";
    xharness::Display d;
    Program program(d);
    const xharness::Window box = program.RefuseAThread();
    ASSERT_NE(box, 0u) << "no message box";
    EXPECT_EQ(xharness::windowTitle(d, box), "threaddemo");

    // Centred as a whole, frame included.
    const Rect outer = xharness::outerRect(d, box), screen = xharness::screenRect(d);
    EXPECT_NEAR(outer.x + outer.width / 2.0, screen.width / 2.0, 1) << outer;
    EXPECT_NEAR(outer.y + outer.height / 2.0, screen.height / 2.0, 1) << outer;

    // The text, read back from the screen: the box as it should look, with the whole caption in
    // its frame and no icon inside, up to a little anti-aliasing.
    const auto actual = xharness::grabRoot(d, outer);
    EXPECT_TRUE(LooksAlike(actual, ExpectedFltkImage("message")))
        << "the box differs from the expected one";
    if (HasFailure())
        actual.savePpm(testing::TempDir() + "/message-actual.ppm");
    xharness::key(d, XK_Return);
    ASSERT_TRUE(Gone(d, box));
    ExpectCleanExit(program.process(), program.Close());
}

TEST(MessageBox, EnterSpaceEscAndAClickOnOkEachCloseIt) {
    if (BuiltWith("address"))
        GTEST_SKIP()
            << "AddressSanitizer's shadow memory does not fit under an address-space limit";
    const struct {
        const char *name;
        xharness::KeySym key; // 0: a click on OK
    } ways[] = {{"Enter", XK_Return}, {"Space", XK_space}, {"Esc", XK_Escape}, {"click", 0}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        xharness::Display d;
        Program program(d);
        const xharness::Window box = program.RefuseAThread();
        ASSERT_NE(box, 0u) << "no message box";
        if (way.key != 0) {
            xharness::key(d, way.key);
        } else {
            // OK sits centred at the bottom of the box.
            const Rect client = xharness::clientRect(d, box);
            xharness::click(d, box, client.width / 2, client.height - 12 - 23 / 2);
        }
        ASSERT_TRUE(Gone(d, box));
        EXPECT_FALSE(program.Enabled(WithThread));
        ExpectCleanExit(program.process(), program.Close());
    }
}

// Enter held down on "С потоком" with no room for a thread: the message box that its click
// brings stays open as the key repeats, until Enter is pressed anew.
TEST(MessageBox, StaysOpenWhileTheKeyThatBroughtItRepeats) {
    if (BuiltWith("address"))
        GTEST_SKIP()
            << "AddressSanitizer's shadow memory does not fit under an address-space limit";
    xharness::Display d;
    Program program(d);
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == WithThread; }, 5s));
    ASSERT_TRUE(program.LeaveNoRoomForAThread());
    ASSERT_TRUE(xharness::holdKey(d, XK_Return, 1500ms));
    const xharness::Window box = program.WaitMessageBox();
    ASSERT_NE(box, 0u) << "no message box";
    ASSERT_TRUE(xharness::isViewable(d, box)) << "the repeating key closed the message box";
    xharness::key(d, XK_Return);
    EXPECT_TRUE(Gone(d, box));
    ExpectCleanExit(program.process(), program.Close());
}

} // namespace e2e
