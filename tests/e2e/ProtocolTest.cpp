// Every number of a run, seen where it happens: in the requests the program sends the X server,
// through a proxy between the two. The screen shows only some of them; these tests account for
// them all, with the program near the server and over a link with latency.
#include "DelayLine.h"
#include "Display.h"
#include "ProcessState.h"
#include "Program.h"
#include "RequestProxy.h"
#include "Run.h"
#include "Screen.h"

#include <algorithm>
#include <memory>
#include <ostream>

namespace e2e {
namespace {

// How the program reaches the proxy: directly, or through a link that delays each way.
struct Link {
    const char *name;
    std::chrono::microseconds oneWay;
};
void PrintTo(const Link &link, std::ostream *out) {
    *out << link.name;
}

// The program, started on a display of a request proxy in front of the test display, over
// `link`: every number it draws at (10, 10), and every time it redraws Button1, is noted.
class Observed {
public:
    Observed(xharness::Display &display, const Link &link)
        : proxy_(DisplayName(display), 10, 10 + xharness::digitCell(display).ascent,
                 ButtonRects[WithThread]),
          line_(link.oneWay.count() > 0
                    ? std::make_unique<xharness::DelayLine>(proxy_.displayName(), link.oneWay)
                    : nullptr),
          program_(display, {{"DISPLAY", line_ ? line_->displayName() : proxy_.displayName()}}) {
        proxy_.watch(program_.window());
        gui_ = proxy_.clientOf(program_.window());
    }

    Program &program() { return program_; }

    // A drawing client, and what it drew.
    using Run = std::pair<unsigned long, xharness::RequestProxy::Texts>;

    // What each drawing client drew, as runs, in no particular order.
    std::vector<Run> Runs() const {
        std::vector<Run> runs;
        for (const auto &[client, texts] : proxy_.texts())
            runs.emplace_back(client, texts);
        return runs;
    }

    // How many numbers `run` had drawn whenever the program redrew Button1.
    std::vector<std::size_t> Button1Redrawn(unsigned long run) const {
        std::vector<std::size_t> redrawn;
        for (const auto &fill : proxy_.fills()) {
            const auto it = fill.numbersBefore.find(run);
            if (fill.client == gui_)
                redrawn.push_back(it == fill.numbersBefore.end() ? 0 : it->second);
        }
        return redrawn;
    }

private:
    xharness::RequestProxy proxy_;
    std::unique_ptr<xharness::DelayLine> line_;
    Program program_;
    unsigned long gui_ = 0;
};

// Each test starts from the program just started behind the proxy, over each link.
class Protocol : public testing::TestWithParam<Link> {
protected:
    xharness::Display d;
    Observed observed{d, GetParam()};
    Program &program = observed.program();

    // Waits for the run to end, and gives it, the one run there was, with its drawing client.
    void WaitForTheOnlyRun(Observed::Run &run) {
        ASSERT_TRUE(program.WaitRunEnd());
        const auto runs = observed.Runs();
        ASSERT_EQ(runs.size(), 1u) << "one drawing context, one run";
        run = runs[0];
    }
};

// Button1 was redrawn after the run's last number, and between the run's first `early`
// numbers and its last, never.
void ExpectButton1RedrawnOnlyAfterTheLast(const std::vector<std::size_t> &redrawn,
                                          std::size_t early) {
    const std::size_t all = std::size_t{FullCount} + 1;
    for (const std::size_t drawn : redrawn)
        EXPECT_TRUE(drawn <= early || drawn == all)
            << "Button1 redrawn after " << drawn << " numbers of the run";
    EXPECT_TRUE(std::find(redrawn.begin(), redrawn.end(), all) != redrawn.end())
        << "Button1 is not redrawn after the run's last number";
}

// A run drew 0, 1, ... 4000000, each once, in order, each at (10, 10) as plain digits.
void ExpectCompleteRun(const xharness::RequestProxy::Texts &run) {
    EXPECT_EQ(run.numbers.size(), std::size_t{FullCount} + 1);
    EXPECT_EQ(run.misplaced, 0);
    EXPECT_EQ(run.other, 0);
    ASSERT_FALSE(run.numbers.empty());
    EXPECT_EQ(run.numbers.front(), 0u);
    EXPECT_EQ(run.numbers.back(), std::uint32_t{FullCount});
    for (std::size_t i = 1; i < run.numbers.size(); ++i)
        if (run.numbers[i] != run.numbers[i - 1] + 1) {
            ADD_FAILURE() << "after " << run.numbers[i - 1] << " came " << run.numbers[i];
            return;
        }
}

TEST_P(Protocol, AGuiThreadRunDrawsEveryNumberOnceInOrder) {
    program.Click(WithoutThread);
    Observed::Run run;
    ASSERT_NO_FATAL_FAILURE(WaitForTheOnlyRun(run));
    ExpectCompleteRun(run.second);
    ExpectCleanExit(program.process(), program.Close());
}

TEST_P(Protocol, AWorkerDrawsEveryNumberOnceAndButton1IsEnabledAfterTheLast) {
    program.Click(WithThread);
    Observed::Run run;
    ASSERT_NO_FATAL_FAILURE(WaitForTheOnlyRun(run));
    ExpectCompleteRun(run.second);
    // The click redraws Button1 (pressed, then disabled) while the worker starts counting; after
    // that, nothing touches it until the run has drawn its last number.
    ExpectButton1RedrawnOnlyAfterTheLast(observed.Button1Redrawn(run.first), 100000);
    ExpectCleanExit(program.process(), program.Close());
}

TEST_P(Protocol, ThirtySuspendsAndResumesSkipAndRepeatNothing) {
    ASSERT_NO_FATAL_FAILURE(program.StartWorker());
    for (int cycle = 0; cycle < 30; ++cycle) {
        program.Click(Suspend);
        ASSERT_TRUE(program.WaitEnabled(Suspend, false)) << "cycle " << cycle;
        program.Click(Resume);
        ASSERT_TRUE(program.WaitEnabled(Suspend, true)) << "cycle " << cycle;
    }
    EXPECT_FALSE(program.Enabled(WithThread)) << "the worker was still counting after 30 cycles";
    Observed::Run run;
    ASSERT_NO_FATAL_FAILURE(WaitForTheOnlyRun(run));
    ExpectCompleteRun(run.second);
    ExpectCleanExit(program.process(), program.Close());
}

TEST_P(Protocol, AGuiThreadRunEnablesButton1AfterItsLastNumber) {
    // A worker, held at once, keeps Button1 disabled; the GUI thread's run enables it.
    ASSERT_NO_FATAL_FAILURE(program.HoldWorker());
    program.Click(WithoutThread);
    ASSERT_TRUE(program.WaitRunEnd());
    auto runs = observed.Runs();
    ASSERT_EQ(runs.size(), 2u);
    // The held worker drew a few numbers, the GUI thread's run all of them.
    if (runs[0].second.numbers.size() > runs[1].second.numbers.size())
        std::swap(runs[0], runs[1]);
    ExpectCompleteRun(runs[1].second);
    ExpectButton1RedrawnOnlyAfterTheLast(observed.Button1Redrawn(runs[1].first), 0);
    ExpectCleanExit(program.process(), program.Close());
}

// A round trip of 10 ms, as over ssh -X to a machine nearby.
INSTANTIATE_TEST_SUITE_P(Links, Protocol,
                         testing::Values(Link{"Direct", std::chrono::microseconds(0)},
                                         Link{"Over10ms", std::chrono::microseconds(5000)}),
                         [](const testing::TestParamInfo<Link> &link) { return link.param.name; });

} // namespace
} // namespace e2e
