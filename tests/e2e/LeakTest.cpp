// Nothing is left behind: after many runs, or many refused threads, the program holds no more
// threads, descriptors or memory than after the first, and valgrind finds no definite leak.
#include "Display.h"
#include "Input.h"
#include "ProcessState.h"
#include "Program.h"
#include "Wait.h"
#include "Windows.h"

#include <X11/keysym.h>
#include <sys/wait.h>

namespace e2e {
namespace {

constexpr int Repeats = 20;
constexpr long long MiB = 1024 * 1024LL;
constexpr long long ResidentGrowthLimit = MiB;
constexpr std::string_view NoFootprintUnderSanitizers =
    "a sanitizer's shadow memory, quarantine and threads hide what the program itself holds";
// valgrind's exit code when it found an error or a definite leak.
constexpr int ValgrindFound = 97;

// What the program holds over many rounds of the same thing, each ending with every worker ended:
// after the last round no more than after the first.
class Footprints {
public:
    explicit Footprints(pid_t pid) : pid_(pid), idleThreads_(ThreadCount(pid)) {}

    // The threads the program had before the first round.
    int IdleThreads() const { return idleThreads_; }

    // Waits until the program is back to its idle threads (every worker has ended) and says what
    // it holds then.
    Footprint Settled(std::chrono::milliseconds timeout = 5s) const {
        xharness::waitUntil([&] { return ThreadCount(pid_) <= idleThreads_; }, timeout);
        return FootprintOf(pid_);
    }

    void NoteFirst(const Footprint &first) { first_ = first; }

    void ExpectNoGrowth() const {
        const Footprint last = Settled();
        EXPECT_EQ(last.threads, first_.threads)
            << "after the first: " << first_ << "; now: " << last;
        EXPECT_EQ(last.fds, first_.fds) << "after the first: " << first_ << "; now: " << last;
        EXPECT_LE(last.residentBytes - first_.residentBytes, ResidentGrowthLimit)
            << "after the first: " << first_ << "; now: " << last;
    }

private:
    pid_t pid_;
    int idleThreads_;
    Footprint first_;
};

// Clicks "С потоком" when no thread can be created, and answers the box "No THread" with Enter.
void RefusedStart(Program &program) {
    xharness::Display &d = program.display();
    program.Click(WithThread);
    const xharness::Window box = program.WaitMessageBox();
    ASSERT_NE(box, 0u) << "no message box";
    // Enter goes to the focused window: the box, once the window manager has activated it.
    ASSERT_TRUE(xharness::waitUntil([&] { return xharness::activeWindow(d) == box; }, 5s))
        << "the box is not active";
    ASSERT_TRUE(xharness::key(d, XK_Return));
    ASSERT_TRUE(xharness::waitUntil(
        [&] { return !xharness::windowExists(d, box) || !xharness::isViewable(d, box); }, 5s))
        << "the box stays";
    EXPECT_FALSE(program.Enabled(WithThread));
}

TEST(Leak, RefusedThreadsLeaveNothingBehind) {
    if (!Sanitizers.empty())
        GTEST_SKIP() << NoFootprintUnderSanitizers;
    xharness::Display d;
    Program program(d);
    const pid_t pid = program.process().pid();
    Footprints footprints(pid);
    for (int refusal = 1; refusal <= Repeats; ++refusal) {
        SCOPED_TRACE("refusal " + std::to_string(refusal));
        // Room for small allocations, none for a thread's stack.
        const long long room = StatusBytes(pid, "VmSize") + 2 * MiB;
        const auto addressSpace = SetSoftLimit(pid, RLIMIT_AS, static_cast<rlim_t>(room));
        ASSERT_TRUE(addressSpace.has_value());
        ASSERT_NO_FATAL_FAILURE(RefusedStart(program));
        ASSERT_TRUE(SetSoftLimit(pid, RLIMIT_AS, *addressSpace));
        // Button1 stays disabled until a run ends: one on the GUI thread. With no descriptor
        // left for its drawing context it draws nothing and takes a fraction of a second, not
        // the seconds that 4,000,001 numbers take the display server.
        const auto openFiles = DenyNewFds(pid);
        ASSERT_TRUE(openFiles.has_value());
        program.Click(WithoutThread);
        ASSERT_TRUE(program.WaitEnabled(WithThread, true, 30s)) << "the run did not end";
        ASSERT_TRUE(SetSoftLimit(pid, RLIMIT_NOFILE, *openFiles));
        if (refusal == 1)
            footprints.NoteFirst(footprints.Settled());
    }
    footprints.ExpectNoGrowth();

    // The window still works.
    program.Click(WithThread);
    EXPECT_TRUE(program.WaitEnabled(WithThread, false));
    EXPECT_TRUE(program.Counting());
    EXPECT_TRUE(program.Repaints());
    ExpectCleanExit(program.process(), program.Close());
}

TEST(Leak, RunsLeaveNothingBehind) {
    if (!Sanitizers.empty())
        GTEST_SKIP() << NoFootprintUnderSanitizers;
    xharness::Display d;
    Program program(d);
    Footprints footprints(program.process().pid());
    for (int runs = 0; runs < Repeats;) {
        SCOPED_TRACE("after " + std::to_string(runs) + " runs");
        // A worker, suspended and resumed...
        program.Click(WithThread);
        ASSERT_TRUE(program.WaitEnabled(WithThread, false));
        ASSERT_TRUE(program.Counting());
        program.Click(Suspend);
        ASSERT_TRUE(program.WaitEnabled(Suspend, false));
        program.Click(Resume);
        ASSERT_TRUE(program.WaitEnabled(Suspend, true));
        // ...and beside it a run on the GUI thread.
        program.Click(WithoutThread);
        ASSERT_TRUE(program.WaitEnabled(WithThread, true, 60s));
        runs += 2;
        const Footprint now = footprints.Settled(60s);
        ASSERT_EQ(now.threads, footprints.IdleThreads()) << "a worker did not end";
        if (runs == 2)
            footprints.NoteFirst(now);
    }
    footprints.ExpectNoGrowth();
    EXPECT_TRUE(program.Repaints());
    ExpectCleanExit(program.process(), program.Close());
}

// A worker started, suspended, resumed, and the window closed while it counts.
TEST(Leak, ValgrindFindsNoDefiniteLeakInAShortSession) {
    if (!Sanitizers.empty())
        GTEST_SKIP() << "valgrind cannot run a program built with sanitizers";
    xharness::Display d;
    Program program(d,
                    {"valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=definite",
                     "--errors-for-leak-kinds=definite",
                     std::string("--suppressions=") + VALGRIND_SUPPRESSIONS,
                     "--error-exitcode=" + std::to_string(ValgrindFound)},
                    60s);
    program.Click(WithThread);
    ASSERT_TRUE(program.WaitEnabled(WithThread, false, 10s));
    ASSERT_TRUE(program.Counting(10s));
    program.Click(Suspend);
    ASSERT_TRUE(program.WaitEnabled(Suspend, false, 10s));
    program.Click(Resume);
    ASSERT_TRUE(program.WaitEnabled(Suspend, true, 10s));
    ASSERT_TRUE(program.Counting(10s));

    const std::optional<int> status = program.Close(120s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == ValgrindFound)
        << "valgrind found an error or a definite leak";
    ExpectCleanExit(program.process(), status);
}

} // namespace
} // namespace e2e
