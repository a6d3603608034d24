// Counting on a worker thread: the window stays responsive, and the worker can be suspended and
// resumed.
#include "Program.h"

#include <fstream>
#include <sstream>

#include <X11/keysym.h>

namespace e2e {
namespace {

bool Counting(Program &program) {
    const long long before = program.Number();
    return program.WaitNumber([&](long long n) { return n != before && n >= 0; }, 2s);
}

// Waits until two reads of the number 200 ms apart are equal, and returns it.
long long Frozen(Program &program) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const long long first = program.Number();
        std::this_thread::sleep_for(200ms);
        if (program.Number() == first)
            return first;
    }
    return -2;
}

long long VirtualMemoryBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoll(line.substr(7)) * 1024;
    return 0;
}

// Sets the soft limit; the hard one stays, so that the limit can be lifted again.
void LimitAddressSpace(pid_t pid, const std::string &limit) {
    const std::string command = "prlimit --pid " + std::to_string(pid) + " --as=" + limit + ":";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace

TEST(Worker, CountsWhileTheWindowStaysResponsive) {
    xharness::Display d;
    Program program(d);
    program.Click(WithThread);
    EXPECT_TRUE(program.WaitEnabled(WithThread, false));
    ASSERT_TRUE(Counting(program));
    EXPECT_TRUE(program.Repaints());
    EXPECT_TRUE(Counting(program));
    EXPECT_FALSE(program.Enabled(WithThread)) << "Button1 stays disabled while the worker counts";
    ASSERT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

TEST(Worker, SuspendFreezesTheNumberAndResumeGoesOnToTheEnd) {
    xharness::Display d;
    Program program(d);
    program.Click(WithThread);
    ASSERT_TRUE(Counting(program));

    program.Click(Suspend);
    ASSERT_TRUE(program.WaitEnabled(Suspend, false));
    const long long frozen = Frozen(program);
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
    ASSERT_TRUE(Counting(program));
    program.Click(Resume);
    EXPECT_TRUE(Counting(program));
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
    ASSERT_TRUE(Counting(program));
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
    EXPECT_EQ(Frozen(program), FullCount) << "the second stands still";

    program.Click(Resume);
    ASSERT_TRUE(program.WaitNumber([](long long n) { return n >= 0 && n < FullCount; }, 2s))
        << "the second goes on, over the first one's last number";
    ASSERT_TRUE(program.WaitNumber([](long long n) { return n == FullCount; }, 60s));
    ExpectCleanExit(program.process(), program.Close());
}

TEST(Worker, ClosingEndsTheProgramAtOnceWhetherTheWorkerCountsOrIsSuspended) {
    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended" : "counting");
        xharness::Display d;
        Program program(d);
        program.Click(WithThread);
        ASSERT_TRUE(Counting(program));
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
    LimitAddressSpace(pid, std::to_string(VirtualMemoryBytes(pid) + 2 * 1024 * 1024));

    program.Click(WithThread);
    xharness::Window box = 0;
    ASSERT_TRUE(xharness::waitUntil(
        [&] {
            for (const auto w : xharness::findWindows(d, "threaddemo"))
                if (w != program.window())
                    box = w;
            return box != 0;
        },
        5s))
        << "no message box";
    EXPECT_EQ(xharness::windowTitle(d, box), "threaddemo");
    const Rect frame = xharness::frameRect(d, box), screen = xharness::screenRect(d);
    // Centred; within the few pixels by which a dialog's frame differs from a window's.
    EXPECT_NEAR(frame.x + frame.width / 2, screen.width / 2, 4);
    EXPECT_NEAR(frame.y + frame.height / 2, screen.height / 2, 4);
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
    LimitAddressSpace(pid, "unlimited");
    program.Click(WithoutThread);
    ASSERT_TRUE(program.WaitRunEnd());
    ExpectCleanExit(program.process(), program.Close());
}

} // namespace e2e
