// Every number of a run, seen where it happens: in the requests the program sends the X server,
// through a proxy between the two. The screen shows only some of them; these tests account for
// them all, near the server and over a link with latency, and what is still sent once the
// window is gone.
#include "DelayLine.h"
#include "Display.h"
#include "Input.h"
#include "ProcessState.h"
#include "Program.h"
#include "RequestProxy.h"
#include "Run.h"
#include "Screen.h"
#include "Wait.h"
#include "Windows.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

namespace e2e {
namespace {

// How the program reaches the proxy: directly, or through a link that delays each way. And how
// much a counting context has in flight, seen whenever the server answers one of its questions,
// in the middle of what is seen. Near the server it lets the server run dry after every batch of
// a millisecond or two, asking twice and holding back until the answers come: a few hundred
// requests, however quickly it draws, or a few thousand should a loaded machine make it take the
// proxy for a link; one that does not wait has tens of thousands. Over a link it
// keeps a round trip of batches in flight, each with its question, so that the link stays full:
// several questions; one that waits for the server after every batch has none.
struct Link {
    const char *name;
    std::chrono::microseconds oneWay;
    std::size_t mostRequestsInFlightMostly;
    std::size_t fewestQuestionsInFlightMostly;
};
void PrintTo(const Link &link, std::ostream *out) {
    *out << link.name;
}
constexpr Link Direct{"Direct", std::chrono::microseconds(0), 15000, 0};
// A round trip of 10 ms, as over ssh -X to a machine nearby: a batch is a millisecond of the
// server's work.
constexpr Link Over10ms{"Over10ms", std::chrono::microseconds(5000), std::size_t{FullCount}, 4};

// The program, started on a display of a request proxy in front of the test display, over
// `link`: every number it draws at (10, 10), and every time it redraws Button1 or Button3, is
// noted.
class Observed {
public:
    // Where the proxy sits on the way: next to the server, where it sees what the server has
    // carried out, or next to the program, where it sees all that the program has in flight.
    enum class Proxy { AtTheServer, AtTheProgram };

    Observed(xharness::Display &display, const Link &link, Proxy at = Proxy::AtTheServer)
        : chain_(Chain::Make(display, link, at)),
          program_(display, {{"DISPLAY", chain_.programDisplay}}) {
        proxy_.watch(program_.window());
        gui_ = proxy_.clientOf(program_.window());
    }
    // Fails the test when the proxy or the link saw the server end a connection of the program.
    ~Observed() {
        auto failures = proxy_.failures();
        if (chain_.line)
            for (auto &failure : chain_.line->failures())
                failures.push_back("the link: " + failure);
        for (const auto &failure : failures)
            ADD_FAILURE() << failure;
    }
    Observed(const Observed &) = delete;
    Observed &operator=(const Observed &) = delete;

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

    // Waits until `workers` drawing clients draw more numbers. (A client that connects after
    // another has gone may take over its id.)
    bool Counting(std::size_t workers) {
        const auto before = proxy_.texts();
        return xharness::waitUntil(
            [&] {
                std::size_t counting = 0;
                for (const auto &[client, texts] : proxy_.texts()) {
                    const auto earlier = before.find(client);
                    counting += earlier == before.end() ||
                                texts.numbers.size() > earlier->second.numbers.size();
                }
                return counting >= workers;
            },
            5s);
    }

    // Waits until every connection of the program has closed.
    bool Disconnected() {
        return xharness::waitUntil([&] { return proxy_.connected() == 0; }, 5s);
    }

    xharness::RequestProxy::WindowEnd WindowEnd() const { return proxy_.windowEnd(); }

    // How many numbers `run` had drawn whenever the program redrew Button1, or Button3.
    std::vector<std::size_t> Button1Redrawn(unsigned long run) const { return Redrawn(0, run); }
    std::vector<std::size_t> Button3Redrawn(unsigned long run) const { return Redrawn(1, run); }

private:
    std::vector<std::size_t> Redrawn(std::size_t area, unsigned long run) const {
        std::vector<std::size_t> redrawn;
        for (const auto &fill : proxy_.fills()) {
            const auto it = fill.numbersBefore.find(run);
            if (fill.client == gui_ && fill.area == area)
                redrawn.push_back(it == fill.numbersBefore.end() ? 0 : it->second);
        }
        return redrawn;
    }

    // The proxy and the link, in their order, and the display the program is started on.
    struct Chain {
        std::unique_ptr<xharness::RequestProxy> proxy;
        std::unique_ptr<xharness::DelayLine> line;
        std::string programDisplay;

        static Chain Make(xharness::Display &display, const Link &link, Proxy at) {
            Chain chain;
            const auto proxy = [&](const std::string &server) {
                return std::make_unique<xharness::RequestProxy>(
                    server, 10, 10 + xharness::digitCell(display).ascent,
                    std::vector<Rect>{ButtonRects[WithThread], ButtonRects[Suspend]});
            };
            const auto line = [&](const std::string &server) {
                return link.oneWay.count() > 0
                           ? std::make_unique<xharness::DelayLine>(server, link.oneWay)
                           : nullptr;
            };
            if (at == Proxy::AtTheServer) {
                chain.proxy = proxy(DisplayName(display));
                chain.line = line(chain.proxy->displayName());
            } else {
                chain.line = line(DisplayName(display));
                chain.proxy = proxy(chain.line ? chain.line->displayName() : DisplayName(display));
            }
            chain.programDisplay = at == Proxy::AtTheProgram || !chain.line
                                       ? chain.proxy->displayName()
                                       : chain.line->displayName();
            return chain;
        }
    };

    Chain chain_;
    xharness::RequestProxy &proxy_ = *chain_.proxy;
    Program program_;
    unsigned long gui_ = 0;
};

// Each test starts from the program just started behind the proxy, over `link`.
class BehindTheProxy : public testing::Test {
protected:
    explicit BehindTheProxy(const Link &link, Observed::Proxy at = Observed::Proxy::AtTheServer)
        : observed{d, link, at} {}

    xharness::Display d;
    Observed observed;
    Program &program = observed.program();

    // Waits for the run to end, and gives it, the one run there was, with its drawing client.
    void WaitForTheOnlyRun(Observed::Run &run) {
        ASSERT_TRUE(program.WaitRunEnd());
        const auto runs = observed.Runs();
        ASSERT_EQ(runs.size(), 1u) << "one drawing context, one run";
        run = runs[0];
    }
};

// The tests that hold over any link, run over each.
class Protocol : public BehindTheProxy, public testing::WithParamInterface<Link> {
protected:
    Protocol() : BehindTheProxy(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Links, Protocol, testing::Values(Direct, Over10ms),
                         [](const testing::TestParamInfo<Link> &link) { return link.param.name; });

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

// A worker's questions in flight: near the server, a context that does not wait for the server
// to run dry after each batch has more and more of them, and with them its texts, ahead of any
// click or repaint; over a link, one that waits for the server after every batch has one at most.
class InFlight : public BehindTheProxy, public testing::WithParamInterface<Link> {
protected:
    InFlight() : BehindTheProxy(GetParam(), Observed::Proxy::AtTheProgram) {}
};

INSTANTIATE_TEST_SUITE_P(Links, InFlight, testing::Values(Direct, Over10ms),
                         [](const testing::TestParamInfo<Link> &link) { return link.param.name; });

TEST_P(InFlight, AWorkerLetsTheServerRunDryNearItAndKeepsALinkFull) {
    // A thousand answers, a second or two of counting and well past the start, or the whole run
    // on a server so quick that it takes fewer.
    constexpr std::size_t Answers = 1000;
    program.Click(WithThread);
    const auto answered = [&] {
        const auto runs = observed.Runs();
        return runs.size() == 1 && (runs[0].second.questionsInFlight.size() >= Answers ||
                                    runs[0].second.numbers.size() > std::size_t{FullCount});
    };
    ASSERT_TRUE(xharness::waitUntil(answered, 60s, 100ms))
        << "the worker's questions were not answered " << Answers << " times within 60 s";
    const auto runs = observed.Runs();
    const Observed::Run &run = runs[0];
    auto questions = run.second.questionsInFlight;
    auto requests = run.second.requestsInFlight;
    std::sort(questions.begin(), questions.end());
    std::sort(requests.begin(), requests.end());
    const auto describe = [](const std::vector<std::size_t> &seen) {
        return "middle " + std::to_string(seen[seen.size() / 2]) + ", 99th percentile " +
               std::to_string(seen[seen.size() * 99 / 100]) + ", most " +
               std::to_string(seen.back());
    };
    const std::string what = "in flight whenever one of " + std::to_string(questions.size()) +
                             " questions was answered: questions " + describe(questions) +
                             "; requests " + describe(requests);
    EXPECT_LE(requests[requests.size() / 2], GetParam().mostRequestsInFlightMostly) << what;
    EXPECT_GE(questions[questions.size() / 2], GetParam().fewestQuestionsInFlightMostly) << what;
    ExpectCleanExit(program.process(), program.Close());
}

// "Приостановить" returns once the worker stands at its safe point with all it drew carried out:
// the button's greyed redraw comes after the worker's last number, and no number after it.
TEST_P(Protocol, NoNumberOfASuspendedWorkerComesAfterButton3IsGreyed) {
    ASSERT_NO_FATAL_FAILURE(program.StartWorker());
    ASSERT_TRUE(observed.Counting(1));
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
        program.Click(Suspend);
        ASSERT_TRUE(program.WaitEnabled(Suspend, false)) << "the click is not taken";
        // Anything the worker still sent would reach the proxy within a round trip or two.
        std::this_thread::sleep_for(100ms);
        const auto runs = observed.Runs();
        ASSERT_EQ(runs.size(), 1u);
        const auto redrawn = observed.Button3Redrawn(runs[0].first);
        ASSERT_FALSE(redrawn.empty()) << "Button3 is not redrawn";
        EXPECT_EQ(runs[0].second.numbers.size(), redrawn.back())
            << "numbers drawn after Button3's greyed redraw, the last of them "
            << runs[0].second.numbers.back();
        ASSERT_LT(runs[0].second.numbers.back(), std::uint32_t{FullCount})
            << "the worker ended during the cycles";
        program.Click(Resume);
        ASSERT_TRUE(program.WaitEnabled(Suspend, true));
        ASSERT_TRUE(observed.Counting(1)) << "the worker goes on";
    }
    Observed::Run run;
    ASSERT_NO_FATAL_FAILURE(WaitForTheOnlyRun(run));
    ExpectCompleteRun(run.second);
    ExpectCleanExit(program.process(), program.Close());
}

// A key held down on "Без потока" runs the count once, however often the key repeats: Enter at
// once, Space when it is released. A close requested right after takes effect when that one run
// is over.
class HeldKey : public BehindTheProxy, public testing::WithParamInterface<xharness::KeySym> {
protected:
    HeldKey() : BehindTheProxy(Direct) {}
};

TEST_P(HeldKey, RunsTheCountOnce) {
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == WithThread; }, 5s));
    ASSERT_TRUE(xharness::key(d, XK_Tab));
    ASSERT_TRUE(xharness::waitUntil([&] { return program.FocusedButton() == WithoutThread; }, 5s));
    ASSERT_TRUE(xharness::holdKey(d, GetParam(), 1200ms));
    // Each repeat that clicked would add a whole run before the close.
    const auto status = program.Close(120s);
    const auto runs = observed.Runs();
    ASSERT_EQ(runs.size(), 1u) << "one drawing context";
    EXPECT_EQ(runs[0].second.numbers.size(), std::size_t{FullCount} + 1)
        << runs[0].second.numbers.size() / (std::size_t{FullCount} + 1) << " runs";
    ExpectCleanExit(program.process(), status);
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldKey, testing::Values(XK_Return, XK_space),
                         [](const testing::TestParamInfo<xharness::KeySym> &info) {
                             return info.param == XK_Return ? "Enter" : "Space";
                         });

TEST_P(Protocol, ThirtySuspendsAndResumesSkipAndRepeatNothing) {
    // Each cycle lets the worker count for about 5 ms, between two clicks that the server spaces
    // out, and then holds it for a while. Were the test to wait for the screen, or for its own
    // requests to be answered, while the worker counts, a loaded machine could let the worker run
    // to its end before the cycles are over.
    ASSERT_NO_FATAL_FAILURE(program.HoldWorker());
    const long long held = program.Frozen();
    for (int cycle = 0; cycle < 30; ++cycle) {
        program.ClickInTurn(Resume, Suspend, 5ms);
        std::this_thread::sleep_for(20ms);
    }
    const long long after = program.Frozen();
    EXPECT_GT(after, held) << "the worker went on between the clicks, and is held";
    EXPECT_FALSE(program.Enabled(WithThread)) << "the worker ended during the cycles";
    program.Click(Resume);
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

// The workers drawing when the window is closed.
enum class Workers { OneCounting, OneSuspended, TwoCounting };

struct CloseCase {
    const char *name;
    Workers workers;
};

void PrintTo(const CloseCase &c, std::ostream *os) {
    *os << c.name;
}

class ClosingTheWindow : public BehindTheProxy,
                         public testing::WithParamInterface<std::tuple<CloseCase, Link>> {
protected:
    ClosingTheWindow() : BehindTheProxy(std::get<Link>(GetParam())) {}
};

// Once the window is gone, nothing of the program may still name it: its ID may then be handed
// to another client. It is gone when the proxy takes a DestroyWindow of it, or sees the connection
// that made it close. In which order the server carries out requests of different connections,
// the proxy cannot see; what it can see is how far the server has carried out each connection's,
// from its answers. So this asks that every request of another connection that named the window
// was answered before the window went, and that none came afterwards. Closing stops each worker
// after a round trip behind all it drew, before the window goes, so the program meets this.
TEST_P(ClosingTheWindow, NothingNamesTheWindowOnceItIsGone) {
    switch (std::get<CloseCase>(GetParam()).workers) {
    case Workers::OneCounting:
        ASSERT_NO_FATAL_FAILURE(program.StartWorker());
        break;
    case Workers::OneSuspended:
        ASSERT_NO_FATAL_FAILURE(program.HoldWorker());
        break;
    case Workers::TwoCounting:
        // A second worker needs Button1 enabled again: a run on the GUI thread ends while the
        // first is held.
        ASSERT_NO_FATAL_FAILURE(program.HoldWorker());
        program.Click(WithoutThread);
        ASSERT_TRUE(program.WaitRunEnd());
        program.Click(Resume);
        ASSERT_NO_FATAL_FAILURE(program.StartWorker());
        ASSERT_TRUE(observed.Counting(2)) << "two workers count";
        break;
    }
    // The close comes while another client holds the server for a moment, so that what the
    // workers drew last is not carried out yet unless the program waits for it. A program that
    // waits for nothing has ended by the time the server is free again.
    XGrabServer(d);
    const bool asked = xharness::requestClose(d, program.window());
    if (asked)
        program.process().waitExit(100ms);
    XUngrabServer(d);
    XSync(d, False);
    ASSERT_TRUE(asked) << "the window takes no close request";
    ExpectCleanExit(program.process(), program.process().waitExit(10s));
    ASSERT_TRUE(observed.Disconnected()) << "a connection of the program is still open";

    const auto end = observed.WindowEnd();
    ASSERT_NE(end.gone(), 0u) << "the window never went";
    for (const auto &[client, late] : end.late)
        ADD_FAILURE() << "client " << std::hex << client << std::dec << " named the window in "
                      << late.unanswered << " requests not carried out when it went ("
                      << (end.gone() == end.destroyed ? "DestroyWindow" : "its owner closed")
                      << "), and in " << late.after << " sent afterwards";
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, ClosingTheWindow,
    testing::Combine(testing::Values(CloseCase{"WhileAWorkerCounts", Workers::OneCounting},
                                     CloseCase{"WithAWorkerSuspended", Workers::OneSuspended},
                                     CloseCase{"WithTwoWorkersCounting", Workers::TwoCounting}),
                     testing::Values(Direct, Over10ms)),
    [](const auto &info) {
        return std::string(std::get<CloseCase>(info.param).name) + "_" +
               std::get<Link>(info.param).name;
    });

// The stand-ins between a program and the server, when the server ends a connection while its
// client still sends: each says so, and neither the stand-in nor the test, whose client writes
// on too, dies of SIGPIPE.
TEST(StandIns, ReportAConnectionTheServerEnds) {
    xharness::Display d;
    for (const bool throughTheLink : {false, true}) {
        SCOPED_TRACE(throughTheLink ? "the delay line" : "the request proxy");
        std::unique_ptr<xharness::RequestProxy> proxy;
        std::unique_ptr<xharness::DelayLine> line;
        std::string display;
        if (throughTheLink) {
            line = std::make_unique<xharness::DelayLine>(DisplayName(d), 1ms);
            display = line->displayName();
        } else {
            proxy =
                std::make_unique<xharness::RequestProxy>(DisplayName(d), 0, 0, std::vector<Rect>{});
            display = proxy->displayName();
        }
        const auto failures = [&] { return line ? line->failures() : proxy->failures(); };
        xcb_connection_t *client = xcb_connect(display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(client), 0);
        // Something of the client's for the server to know it by.
        const xcb_pixmap_t pixmap = xcb_generate_id(client);
        xcb_create_pixmap(client, 1, pixmap, d.root(), 1, 1);
        std::free(xcb_get_input_focus_reply(client, xcb_get_input_focus(client), nullptr));
        // The client keeps sending while the server ends its connection, so that the stand-in
        // has something to pass on to a socket the server has closed, and so has the client.
        for (int burst = 0; burst < 200; ++burst) {
            if (burst == 20) {
                XKillClient(d, pixmap);
                XFlush(d);
            }
            for (int i = 0; i < 500; ++i)
                xcb_no_operation(client);
            xcb_flush(client);
        }
        EXPECT_TRUE(xharness::waitUntil([&] { return !failures().empty(); }, 5s))
            << "nothing reported";
        xcb_disconnect(client);
    }
}

} // namespace
} // namespace e2e
