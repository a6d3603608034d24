// Counting on a worker thread: the window stays responsive, and the worker can be suspended and
// resumed.
#include "ProcessState.h"
#include "Program.h"

#include <X11/keysym.h>

namespace e2e {

TEST(Worker, CountsWhileTheWindowStaysResponsive) {
    xharness::Display d;
    Program program(d);
    program.Click(WithThread);
    EXPECT_TRUE(program.WaitEnabled(WithThread, false));
    ASSERT_TRUE(program.Counting());
    EXPECT_TRUE(program.Repaints());
    EXPECT_TRUE(program.Counting());
    EXPECT_FALSE(program.Enabled(WithThread)) << "Button1 stays disabled while the worker counts";
    ASSERT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

TEST(Worker, SuspendFreezesTheNumberAndResumeGoesOnToTheEnd) {
    xharness::Display d;
    Program program(d);
    program.Click(WithThread);
    ASSERT_TRUE(program.Counting());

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

TEST(Worker, SuspendAndResumeWithoutACountingWorkerOnlyChangeButton3) {
    xharness::Display d;
    Program program(d);

    // Before any worker.
    program.Click(Suspend);
    EXPECT_TRUE(program.WaitEnabled(Suspend, false));
    program.Click(Resume);
    EXPECT_TRUE(program.WaitEnabled(Suspend, true));
    EXPECT_EQ(program.Number(), -1);
    EXPECT_TRUE(program.Enabled(WithThread));

    // "Продолжить" while the worker counts: nothing changes.
    program.Click(WithThread);
    ASSERT_TRUE(program.Counting());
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

TEST(Worker, AGuiRunFreesButton1AndASecondWorkerTakesTheButtons) {
    xharness::Display d;
    Program program(d);
    // The first worker is held early on, so that it surely outlasts the GUI thread's run.
    program.Click(WithThread);
    ASSERT_TRUE(program.Counting());
    program.Click(Suspend);
    ASSERT_TRUE(program.WaitEnabled(Suspend, false));

    // The GUI thread's run freezes the window, then enables Button1; the worker still exists.
    program.Click(WithoutThread);
    ASSERT_TRUE(xharness::waitUntil([&] { return !program.Repaints(200ms); }, 2s));
    ASSERT_TRUE(program.WaitEnabled(WithThread, true, 60s));
    EXPECT_TRUE(program.Repaints());
    program.Click(Resume);
    ASSERT_TRUE(program.WaitNumber([](long long n) { return n >= 0 && n < FullCount; }, 2s))
        << "the first worker goes on";

    // A second worker; "Приостановить" reaches it, not the first, which counts on to the end.
    program.Click(WithThread);
    ASSERT_TRUE(program.WaitEnabled(WithThread, false));
    program.Click(Suspend);
    ASSERT_TRUE(program.WaitEnabled(Suspend, false));
    ASSERT_TRUE(program.WaitRunEnd()) << "the first worker completes";
    EXPECT_EQ(program.Frozen(), FullCount) << "the second stands still";

    program.Click(Resume);
    ASSERT_TRUE(program.WaitNumber([](long long n) { return n >= 0 && n < FullCount; }, 2s))
        << "the second goes on, over the first one's last number";
    ASSERT_TRUE(program.WaitNumber([](long long n) { return n == FullCount; }, 60s));
    ExpectCleanExit(program.process(), program.Close());
}

TEST(Worker, AWorkersEndTakesEffectBeforeAClickQueuedBehindIt) {
    xharness::Display d;
    Program program(d);
    const pid_t pid = program.process().pid();
    const int idleThreads = ThreadCount(pid);

    // The first worker counts well ahead, so that it ends while the GUI thread's run freezes the
    // window; "С потоком" clicked during the freeze waits in the queue behind its hand-over.
    program.Click(WithThread);
    ASSERT_TRUE(program.WaitNumber([](long long n) { return n > 1000000; }, 30s));
    program.Click(WithoutThread);
    ASSERT_TRUE(xharness::waitUntil([&] { return !program.Repaints(200ms); }, 2s));
    program.Click(WithThread);
    ASSERT_TRUE(xharness::waitUntil([&] { return ThreadCount(pid) == idleThreads; }, 60s))
        << "the first worker ends";
    ASSERT_FALSE(program.Repaints(200ms)) << "the first worker ended during the freeze";

    // The run ends and enables Button1; the queued click then starts the second worker, and
    // Button1 stays disabled for as long as it counts.
    ASSERT_TRUE(xharness::waitUntil([&] { return ThreadCount(pid) > idleThreads; }, 60s))
        << "the queued click starts the second worker";
    for (int i = 0; i < 20 && ThreadCount(pid) > idleThreads; ++i) {
        EXPECT_FALSE(program.Enabled(WithThread)) << "Button1 while the second worker counts";
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

TEST(Worker, ClosingEndsTheProgramAtOnceWhetherTheWorkerCountsOrIsSuspended) {
    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended" : "counting");
        xharness::Display d;
        Program program(d);
        program.Click(WithThread);
        ASSERT_TRUE(program.Counting());
        if (suspended) {
            program.Click(Suspend);
            ASSERT_TRUE(program.WaitEnabled(Suspend, false));
        }
        ExpectCleanExit(program.process(), program.Close(2s));
    }
}

TEST(Worker, ARefusedThreadShowsNoTHreadAndLeavesButton1Disabled) {
    if (BuiltWith("address"))
        GTEST_SKIP()
            << "AddressSanitizer's shadow memory does not fit under an address-space limit";
    xharness::Display d;
    Program program(d);
    const pid_t pid = program.process().pid();
    // Room for small allocations, none for a thread's stack.
    ASSERT_TRUE(SetSoftLimit(pid, RLIMIT_AS, StatusBytes(pid, "VmSize") + 2LL * 1024 * 1024));

    program.Click(WithThread);
    const xharness::Window box = program.WaitMessageBox();
    ASSERT_NE(box, 0u) << "no message box";
    EXPECT_EQ(xharness::windowTitle(d, box), "threaddemo");
    const Rect frame = xharness::outerRect(d, box), screen = xharness::screenRect(d);
    // Centred; within the few pixels by which a dialog's frame differs from a window's.
    EXPECT_NEAR(frame.x + frame.width / 2.0, screen.width / 2.0, 4);
    EXPECT_NEAR(frame.y + frame.height / 2.0, screen.height / 2.0, 4);
    EXPECT_EQ(program.Number(), -1) << "no run started";

    // While the box is up, the main window takes no clicks.
    program.Click(Suspend);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(program.Enabled(Suspend));

    xharness::key(d, XK_Return);
    ASSERT_TRUE(xharness::waitUntil(
        [&] { return !xharness::windowExists(d, box) || !xharness::isViewable(d, box); }, 5s));
    EXPECT_FALSE(program.Enabled(WithThread));

    // Button1 stays disabled until a run ends: here, one on the GUI thread.
    ASSERT_TRUE(SetSoftLimit(pid, RLIMIT_AS, RLIM_INFINITY));
    program.Click(WithoutThread);
    ASSERT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

} // namespace e2e
