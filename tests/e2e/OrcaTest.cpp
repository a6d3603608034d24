// What a blind student hears: the program with the real screen reader, Orca (43 on Debian 12, 48
// on Debian 13), driven with keys as the student presses them, and what Orca speaks read from its
// log. Orca's keys are its own; the window and each change are spoken; the count is heard on
// demand, also while "Без потока" holds the GUI thread, and where a run stops without a key.
#include "Orca.h"
#include "AccessibilityBus.h"
#include "Input.h"
#include "Program.h"
#include "Run.h"
#include "Wait.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

// The number in an utterance that reads the status bar: "1234567 statusbar." (Orca 43) or
// "1234567 status bar" (Orca 48); -1 for any other.
long long StatusBarNumber(const std::string &line) {
    static const std::regex statusBar(R"(^(\d+) status ?bar)");
    std::smatch match;
    return std::regex_search(line, match, statusBar) ? std::stoll(match[1]) : -1;
}

class WithOrca : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(orca.emplace(bus, DisplayName(d)));
        started = orca->mark();
        program.emplace(
            d, xharness::Process::Environment{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
        // The student begins once Orca has spoken the window and its focused button, as they
        // would: Orca 48, told of a key while its focus is still the window, looks the focus up
        // itself.
        ASSERT_TRUE(orca->waitSaid(started, "Form1")) << "Orca said: " << orca->said(started);
        ASSERT_TRUE(orca->waitSaid(started, "С потоком")) << "Orca said: " << orca->said(started);
    }

    // A failure shows what Orca was told and did last, from its log.
    void TearDown() override {
        if (!HasFailure() || !orca)
            return;
        std::istringstream log(orca->log());
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            if (line.find("EVENT MANAGER: object:") != std::string::npos ||
                line.find("EVENT MANAGER: window:") != std::string::npos ||
                line.find("SPEECH OUTPUT") != std::string::npos ||
                line.find("KEYBOARD_EVENT") != std::string::npos)
                lines.push_back(line);
        const std::size_t shown = std::min<std::size_t>(lines.size(), 40);
        std::string tail;
        for (std::size_t i = lines.size() - shown; i < lines.size(); ++i)
            tail += lines[i] + "\n";
        ADD_FAILURE() << "Orca's log ends with:\n" << tail;
    }

    // Orca's "Where Am I": KP_Enter.
    void WhereAmI() { ASSERT_TRUE(xharness::key(d, XK_KP_Enter)); }
    // Orca's "read the status bar": KP_Enter twice with Orca's key (Insert) held.
    void ReadStatusBar() {
        ASSERT_TRUE(xharness::keyDown(d, XK_Insert));
        ASSERT_TRUE(xharness::key(d, XK_KP_Enter));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(xharness::key(d, XK_KP_Enter));
        ASSERT_TRUE(xharness::keyUp(d, XK_Insert));
    }
    // The number Orca reads from the status bar, once it has, since `from`; -1 when it does not.
    long long HeardCount(std::size_t from, std::chrono::milliseconds timeout = 5s) {
        const auto line = orca->waitSpoken(
            from, [](const std::string &l) { return StatusBarNumber(l) >= 0; }, timeout);
        return line ? StatusBarNumber(*line) : -1;
    }
    // The window deactivations Orca was told of.
    long Deactivations() {
        std::istringstream log(orca->log());
        long count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.find("window:deactivate") != std::string::npos &&
                     line.find("Form1") != std::string::npos;
        return count;
    }

    xharness::Display d;
    AccessibilityBus bus;
    std::optional<Orca> orca;
    std::optional<Program> program;
    std::size_t started = 0;
};

TEST_F(WithOrca, TheWindowIsSpokenWithItsFocusedButtonWhenItAppears) {
    const auto frame = orca->waitSpoken(
        started, [](const std::string &l) { return l.find("Form1 frame") == 0; }, 5s);
    ASSERT_TRUE(frame) << "Orca said: " << orca->said(started);
    EXPECT_TRUE(orca->waitSpoken(
        started,
        [](const std::string &l) {
            return l.find("С потоком") == 0 && l.find("button") != std::string::npos;
        },
        5s))
        << "Orca said: " << orca->said(started);
}

TEST_F(WithOrca, TabIsEchoedAndTheButtonItReachesNamed) {
    std::size_t from = orca->mark();
    ASSERT_TRUE(xharness::key(d, XK_Tab));
    EXPECT_TRUE(orca->waitSaid(from, "tab")) << "no key echo: " << orca->said(from);
    EXPECT_TRUE(orca->waitSaid(from, "Без потока")) << "Orca said: " << orca->said(from);
    from = orca->mark();
    ASSERT_TRUE(xharness::key(d, XK_Tab, true));
    EXPECT_TRUE(orca->waitSaid(from, "С потоком")) << "Orca said: " << orca->said(from);
}

// Where Am I and the status bar are spoken; KP_Enter, Orca's, never clicks the focused
// "С потоком"; and Orca's keys, which it grabs, are no deactivation of the window.
TEST_F(WithOrca, OrcasCommandsWorkAndItsKeysStayItsOwn) {
    std::size_t from = orca->mark();
    WhereAmI();
    EXPECT_TRUE(orca->waitSaid(from, "С потоком")) << "Orca said: " << orca->said(from);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(program->Enabled(WithThread)) << "KP_Enter clicked the focused button";
    EXPECT_EQ(program->Number(), -1) << "KP_Enter started a run";

    from = orca->mark();
    ReadStatusBar();
    EXPECT_TRUE(orca->waitSpoken(
        from, [](const std::string &l) { return l.find("status") != std::string::npos; }, 5s))
        << "the status bar was not read: " << orca->said(from);
    EXPECT_EQ(Deactivations(), 0) << "Orca's keys were told as deactivations of the window";
}

// A button that disables itself: Where Am I still reads it, greyed, as for a GTK window, and
// once it is back at the run's end, Tab to it is spoken.
TEST_F(WithOrca, AButtonThatDisablesItselfIsHeardAndTheNextTabToItToo) {
    ASSERT_TRUE(xharness::key(d, XK_Return));
    ASSERT_TRUE(program->WaitEnabled(WithThread, false));
    std::size_t from = orca->mark();
    WhereAmI();
    const auto whereAmI = orca->waitSpoken(
        from,
        [](const std::string &l) {
            return l.find("button") != std::string::npos || l.find("frame") != std::string::npos;
        },
        5s);
    ASSERT_TRUE(whereAmI) << "Where Am I said nothing: " << orca->said(from);
    EXPECT_EQ(whereAmI->find("С потоком"), 0U) << "Where Am I: " << *whereAmI;
    ASSERT_TRUE(program->WaitRunEnd());
    ASSERT_TRUE(program->WaitEnabled(WithThread, true));
    std::this_thread::sleep_for(500ms);
    from = orca->mark();
    ASSERT_TRUE(xharness::key(d, XK_Tab));
    EXPECT_TRUE(orca->waitSaid(from, "С потоком")) << "Tab was not announced: " << orca->said(from);
}

// The count on demand: while a worker counts, while it stands suspended, after the end, and
// while "Без потока" holds the GUI thread, within 2 s of the keys, the run still going.
TEST_F(WithOrca, TheCountIsHeardOnDemandAtEveryStageOfARun) {
    std::size_t from = orca->mark();
    program->Click(WithThread);
    ReadStatusBar();
    const long long counting = HeardCount(from);
    EXPECT_GT(counting, 0) << "Orca said: " << orca->said(from);

    // Suspend it: the number it stands at.
    program->Click(Suspend);
    ASSERT_TRUE(program->WaitEnabled(Suspend, false));
    const long long held = program->Frozen();
    ASSERT_TRUE(MidRun(held)) << "the worker was not suspended mid-run: " << held;
    from = orca->mark();
    ReadStatusBar();
    EXPECT_EQ(HeardCount(from), held) << "Orca said: " << orca->said(from);

    program->Click(Resume);
    ASSERT_TRUE(program->WaitRunEnd());
    from = orca->mark();
    ReadStatusBar();
    EXPECT_EQ(HeardCount(from), FullCount) << "Orca said: " << orca->said(from);

    // "Без потока": the GUI thread is held, and the count is heard all the same.
    program->Click(WithoutThread);
    ASSERT_TRUE(program->WaitNumber(MidRun, 5s));
    from = orca->mark();
    const auto asked = std::chrono::steady_clock::now();
    ReadStatusBar();
    const long long frozen = HeardCount(from, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    // Before the run the count stood at the last run's end: a number below it was read while the
    // run held the GUI thread.
    EXPECT_TRUE(MidRun(frozen)) << "Orca said: " << orca->said(from);
    EXPECT_TRUE(program->WaitRunEnd());
}

// Where a worker stands once suspended, and the run's end, are told without a key, once each.
TEST_F(WithOrca, ASuspendAndARunsEndAreToldWithoutAKey) {
    ASSERT_NO_FATAL_FAILURE(program->HoldWorker());
    const long long held = program->Frozen();
    ASSERT_TRUE(MidRun(held));
    EXPECT_TRUE(orca->waitSaid(started, std::to_string(held)))
        << "the suspend was not told: " << orca->said(started);
    const std::size_t from = orca->mark();
    program->Click(Resume);
    ASSERT_TRUE(program->WaitRunEnd());
    EXPECT_TRUE(orca->waitSaid(from, std::to_string(FullCount)))
        << "the end was not told: " << orca->said(from);
    std::this_thread::sleep_for(1s);
    const auto lines = orca->spoken();
    EXPECT_EQ(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                            [](const std::string &l) {
                                return l.find(std::to_string(FullCount)) != std::string::npos;
                            }),
              1)
        << "Orca said: " << orca->said(from);
}

// A registry that never answers holds nothing up: the keys go to the program, each at once, and
// it ends cleanly, with one line on stderr at most.
TEST_F(WithOrca, ARegistryThatNeverAnswersHoldsNothingUp) {
    const pid_t registry = bus.registry();
    ASSERT_GT(registry, 0) << "no registry runs";
    ASSERT_EQ(::kill(registry, SIGSTOP), 0);
    for (const Button to : {WithoutThread, Suspend, Resume}) {
        ASSERT_TRUE(xharness::key(d, XK_Tab));
        EXPECT_TRUE(xharness::waitUntil([&] { return program->Focused(to); }, 3s))
            << "Tab was held up";
    }
    const auto status = program->Close(EndsAtOnce);
    ::kill(registry, SIGCONT);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
    const std::string errors = program->process().errors();
    EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

} // namespace
} // namespace e2e
