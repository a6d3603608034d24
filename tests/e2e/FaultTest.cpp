// Faults from outside the program: the display server going away under it, and drawing contexts
// that cannot connect to the display at all.
#include "Display.h"
#include "Process.h"
#include "ProcessState.h"
#include "Program.h"
#include "Run.h"
#include "Wait.h"
#include "Xvfb.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <sys/wait.h>
#include <vector>

namespace e2e {
namespace {

// What the program is doing when its display goes away.
enum class Activity { GuiThreadRun, WorkerRun, SuspendedWorker };

struct DisplayLossCase {
    const char *name;
    Activity activity;
};

void PrintTo(const DisplayLossCase &c, std::ostream *os) {
    *os << c.name;
}

class DisplayLoss : public testing::TestWithParam<DisplayLossCase> {};

// The program must be gone within a second of its server. The harness notices an exit within
// 20 ms; the rest of the slack is for a busy machine to get round to reaping it.
constexpr auto ExitBound = 1s;
constexpr auto ReapingSlack = 100ms;

TEST_P(DisplayLoss, EndsTheProgramAtOnceWithOneLineAndAFailureCode) {
    // A server of our own, to kill.
    xharness::Xvfb xvfb;
    std::optional<xharness::Display> d(std::in_place, xvfb.displayName());
    // ThreadSanitizer's exit waits a second for the other threads to show their races; the
    // program's own way out is what is measured here.
    xharness::Process::Environment env;
    if (BuiltWith("thread"))
        env.emplace("TSAN_OPTIONS", "atexit_sleep_ms=0");
    Program program(*d, env);
    switch (GetParam().activity) {
    case Activity::GuiThreadRun:
        program.Click(WithoutThread);
        ASSERT_TRUE(program.WaitNumber(MidRun, 5s));
        break;
    case Activity::WorkerRun:
        ASSERT_NO_FATAL_FAILURE(program.StartWorker());
        break;
    case Activity::SuspendedWorker:
        ASSERT_NO_FATAL_FAILURE(program.HoldWorker());
        ASSERT_GE(program.Frozen(), 0);
        break;
    }

    // Our own connection goes first: Xlib would end this test process when its server vanishes.
    // From here on only the program's process is used, never its display.
    d.reset();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(xvfb.server().sendSignal(SIGKILL));
    const std::optional<int> status = program.process().waitExit(10s);
    const auto took = std::chrono::steady_clock::now() - killed;

    ASSERT_TRUE(status.has_value()) << "the program hangs without its display";
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    RecordProperty("ExitMilliseconds", std::to_string(tookMs));
    EXPECT_LE(took, ExitBound + ReapingSlack) << tookMs << " ms";
    EXPECT_TRUE(WIFEXITED(*status)) << DescribeStatus(*status);
    EXPECT_NE(WEXITSTATUS(*status), 0);
    const std::string errors = program.process().errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE(errors.starts_with("threaddemo: ") && errors.ends_with("\n") &&
                errors.find("display") != std::string::npos)
        << "one line that names the program and the display: " << errors;
    EXPECT_EQ(program.process().output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fault, DisplayLoss,
    testing::Values(DisplayLossCase{"DuringAGuiThreadRun", Activity::GuiThreadRun},
                    DisplayLossCase{"DuringAWorkerRun", Activity::WorkerRun},
                    DisplayLossCase{"WithASuspendedWorker", Activity::SuspendedWorker}),
    [](const auto &info) { return std::string(info.param.name); });

// Every connection that a display server still accepts, held open, so that it refuses the next
// client. libxcb writes the server's reason for a refusal to stderr, unasked.
class ServerFull {
public:
    explicit ServerFull(const std::string &display) {
        for (int i = 0; i < MostClients; ++i) {
            xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
            if (xcb_connection_has_error(connection) != 0) {
                xcb_disconnect(connection);
                refusing_ = true;
                break;
            }
            held_.push_back(connection);
        }
    }
    ~ServerFull() {
        for (xcb_connection_t *connection : held_)
            xcb_disconnect(connection);
    }
    ServerFull(const ServerFull &) = delete;
    ServerFull &operator=(const ServerFull &) = delete;

    bool refusing() const { return refusing_; }

private:
    // Far more than an X server takes by default (256, its own included).
    static constexpr int MostClients = 4096;
    std::vector<xcb_connection_t *> held_;
    bool refusing_ = false;
};

// How a drawing context is kept from connecting to the display.
enum class Denial { NoDescriptorLeft, ServerFull };

struct NoConnectionCase {
    const char *name;
    Denial denial;
};

void PrintTo(const NoConnectionCase &c, std::ostream *os) {
    *os << c.name;
}

class NoConnection : public testing::TestWithParam<NoConnectionCase> {};

// A drawing context that cannot connect draws nothing, and the runs go on to their ends as if it
// did.
TEST_P(NoConnection, RunsCompleteSilentlyAndTheWindowWorks) {
    const Denial denial = GetParam().denial;
    if (denial == Denial::NoDescriptorLeft && BuiltWith("undefined"))
        GTEST_SKIP() << "UndefinedBehaviorSanitizer checks an unfamiliar object's vptr by writing "
                        "its memory to a pipe, and reports the vptr invalid when it gets no pipe";
    xharness::Xvfb xvfb;
    xharness::Display d(xvfb.displayName());
    Program program(d);
    const pid_t pid = program.process().pid();

    // A worker that holds Button1 disabled, and whose number shows whether anything is drawn.
    ASSERT_NO_FATAL_FAILURE(program.HoldWorker());
    const long long held = program.Frozen();
    ASSERT_GE(held, 0);
    ASSERT_LT(held, FullCount);
    const int threadsWithHolder = ThreadCount(pid);
    const int fdsWithHolder = static_cast<int>(OpenFds(pid).size());

    std::optional<ServerFull> full;
    if (denial == Denial::NoDescriptorLeft) {
        ASSERT_TRUE(DenyNewFds(pid).has_value());
    } else {
        full.emplace(xvfb.displayName());
        ASSERT_TRUE(full->refusing());
    }

    // On the GUI thread: only the end of this run can enable Button1.
    program.Click(WithoutThread);
    EXPECT_TRUE(program.WaitEnabled(WithThread, true, 30s)) << "the run did not end";
    EXPECT_EQ(program.Number(), held) << "nothing is drawn";

    // On a worker: it ends, and leaves Button1 enabled again.
    program.Click(WithThread);
    EXPECT_TRUE(xharness::waitUntil([&] { return ThreadCount(pid) == threadsWithHolder; }, 30s))
        << "the worker did not end";
    EXPECT_TRUE(program.WaitEnabled(WithThread, true));
    // The click did start a worker: "Продолжить" now reaches that one, not the held one.
    program.Click(Resume);
    ASSERT_TRUE(program.WaitEnabled(Suspend, true));
    EXPECT_EQ(program.Frozen(), held);
    EXPECT_EQ(static_cast<int>(OpenFds(pid).size()), fdsWithHolder)
        << "a failed connection left its descriptor open";

    EXPECT_TRUE(program.Repaints());
    const std::optional<int> status = program.Close();
    if (denial == Denial::NoDescriptorLeft) {
        ExpectCleanExit(program.process(), status);
        return;
    }
    // The program itself says nothing; all there is, is libxcb passing on the server's reason,
    // once for each of the two contexts.
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status);
    EXPECT_EQ(program.process().output(), "");
    EXPECT_EQ(program.process().errors(),
              "Maximum number of clients reached\nMaximum number of clients reached\n");
}

INSTANTIATE_TEST_SUITE_P(Fault, NoConnection,
                         testing::Values(NoConnectionCase{"NoDescriptorLeft",
                                                          Denial::NoDescriptorLeft},
                                         NoConnectionCase{"ServerFull", Denial::ServerFull}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
