// A monkey: random clicks on the four buttons, Tab, Shift+Tab, Space and Enter, resizes and closes,
// across repeated launches of the program, for a bounded time. After every step it checks what must
// hold whatever came before: the program neither crashes nor prints anything, the window answers
// whenever no run holds the GUI thread, Button1 and Button3 follow their rules, and every run that
// the program's end does not cut off draws all its numbers. What it expects of the program at each
// step is MonkeyModel's to say; this drives the program and reads the screen.
//
// THREADDEMO_MONKEY_SECONDS sets how long it plays (60 by default) and THREADDEMO_MONKEY_SEED the
// seed of its choices (a random one by default; a failure always names it). The same seed makes the
// same choices as long as the program behaves the same, so a failure can be played again.
#include "Display.h"
#include "Input.h"
#include "MonkeyModel.h"
#include "ProcessState.h"
#include "Program.h"
#include "Run.h"
#include "Screen.h"
#include "Wait.h"
#include "Windows.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The window answers this soon whenever no run holds the GUI thread.
constexpr auto Answer = 2s;
// Patience for whatever waits on runs: a run on the GUI thread, or the end of every run, with
// several workers counting beside it under a sanitizer.
constexpr auto RunsEnd = 180s;
// How long the number must stand still before the runs count as over.
constexpr auto StillFor = 1s;
// How long a closed program may take to end (a sanitizer has its own work to do at exit).
constexpr auto ExitPatience = 20s;
long long EnvironmentNumber(const char *name, long long fallback) {
    const char *value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): nothing sets it
    return value == nullptr || *value == '\0' ? fallback : std::stoll(value);
}

// An index into `rows`, a table with a weight in each row: each row comes as often as its weight
// says, relative to the others.
template <typename Rows, typename Weight>
std::size_t PickByWeight(const Rows &rows, Weight weight, std::mt19937 &random) {
    std::vector<int> weights;
    weights.reserve(rows.size());
    for (const auto &row : rows)
        weights.push_back(weight(row));
    return std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(random);
}

const char *Name(int button) {
    static constexpr std::array<const char *, 4> names = {
        "Button1 (С потоком)", "Button2 (Без потока)", "Button3 (Приостановить)",
        "Button4 (Продолжить)"};
    return button >= 0 && button < 4 ? names[static_cast<std::size_t>(button)] : "the window";
}

// Under the window manager a click on a client goes to the manager first, which lets it through
// once it has done its click-to-focus; until then the server holds the click back and reports the
// button as still down. Once it reports it up, the program has the press and the release in its
// queue, ahead of anything the test sends afterwards: the window's next answer comes after the
// click has been handled.
void WaitClickDelivered(xharness::Display &d) {
    const bool released = xharness::waitUntil(
        [&] {
            ::Window root = 0, child = 0;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned mask = 0;
            XQueryPointer(d, d.root(), &root, &child, &rootX, &rootY, &x, &y, &mask);
            return (mask & Button1Mask) == 0;
        },
        5s, 1ms);
    ASSERT_TRUE(released) << "the window manager never let the click through";
}

enum class Action {
    ClickWithThread,
    ClickWithoutThread,
    ClickSuspend,
    ClickResume,
    SuspendAndResumeQuickly,
    Tab,
    ShiftTab,
    Space,
    Enter,
    Resize,
    Idle,
    Settle,
    Close,
};

struct Choice {
    Action action;
    const char *name;
    int weight; // how often, relative to the others
};

constexpr std::array<Choice, 13> Choices = {{
    {Action::ClickWithThread, "click С потоком", 12},
    {Action::ClickWithoutThread, "click Без потока", 3},
    {Action::ClickSuspend, "click Приостановить", 12},
    {Action::ClickResume, "click Продолжить", 12},
    {Action::SuspendAndResumeQuickly, "quick clicks on Приостановить and Продолжить", 4},
    {Action::Tab, "Tab", 10},
    {Action::ShiftTab, "Shift+Tab", 6},
    {Action::Space, "Space", 8},
    {Action::Enter, "Enter", 8},
    {Action::Resize, "resize", 6},
    {Action::Idle, "idle", 6},
    {Action::Settle, "settle", 2},
    {Action::Close, "close", 3},
}};
static_assert(Choices[static_cast<std::size_t>(Action::Close)].action == Action::Close);

using Event = MonkeyModel::Event;
using Handle = MonkeyModel::Handle;

enum class Closing {
    Quietly,
    AtOnce,
    ThroughWindowManager,
    WithAltF4,
    RightAfterClicks,
    DuringGuiThreadRun,
};

class Monkey {
public:
    Monkey(xharness::Display &display, std::uint32_t seed, Clock::time_point deadline)
        : display_(display), random_(seed), deadline_(deadline) {}

    // Launches the program again and again until the time is up or something fails.
    void Play() {
        while (Clock::now() < deadline_ && !testing::Test::HasFailure()) {
            ++launches_;
            SCOPED_TRACE("launch " + std::to_string(launches_));
            Launch();
        }
    }

    int Launches() const { return launches_; }
    int Steps() const { return steps_; }
    int GuiThreadRuns() const { return guiThreadRuns_; }
    int Workers() const { return workers_; }

    std::string ProgramState() {
        if (!program_)
            return "no program";
        std::string state = DescribeStatus(
            program_->process().running() ? std::nullopt : program_->process().exitStatus());
        const std::string errors = program_->process().errors();
        if (!errors.empty())
            state += "; it wrote to stderr:\n" + errors;
        return state;
    }

private:
    void Launch() {
        program_ = std::make_unique<Program>(display_);
        model_.Apply(Event::Launch);
        recent_.clear();

        // The window manager's handling of a new window makes the program repaint it again just
        // after it first shows: wait for that to be over before reading the screen.
        Program &p = *program_;
        ASSERT_NO_FATAL_FAILURE(Answers());
        ASSERT_TRUE(xharness::waitUntil([&] { return p.FocusedButton() == WithThread; }, 5s))
            << "Button1 does not take the focus when the window opens";
        ASSERT_EQ(p.Number(), -1) << "a number is drawn before any run";
        ASSERT_NO_FATAL_FAILURE(Check());

        while (!model_.state().closed) {
            const bool late = Clock::now() >= deadline_;
            const Choice &choice =
                late ? Choices[static_cast<std::size_t>(Action::Close)]
                     : Choices[PickByWeight(
                           Choices, [](const Choice &c) { return c.weight; }, random_)];
            ++steps_;
            Remember(choice);
            Do(choice.action, late);
            if (testing::Test::HasFailure()) {
                std::cout << Recent() << '\n';
                SaveScreen();
                return;
            }
        }
        program_.reset();
    }

    void Do(Action action, bool late) {
        switch (action) {
        case Action::ClickWithThread:
        case Action::ClickWithoutThread:
        case Action::ClickSuspend:
        case Action::ClickResume: {
            const auto button = static_cast<Button>(static_cast<int>(action) -
                                                    static_cast<int>(Action::ClickWithThread));
            const auto click = [&] { ClickAndWait(button); };
            return Press(button, click, false);
        }
        case Action::SuspendAndResumeQuickly:
            return SuspendAndResumeQuickly();
        case Action::Tab:
            return MoveFocus(true);
        case Action::ShiftTab:
            return MoveFocus(false);
        case Action::Space:
            return PressFocused(XK_space);
        case Action::Enter:
            return PressFocused(XK_Return);
        case Action::Resize:
            return ResizeWindow();
        case Action::Idle:
            return Watch(
                std::chrono::milliseconds(std::uniform_int_distribution(0, 1000)(random_)));
        case Action::Settle:
            return Settle();
        case Action::Close:
            return Close(late);
        }
    }

    // ---- the buttons ------------------------------------------------------------------------

    void ClickAndWait(Button button) {
        program_->Click(button);
        WaitClickDelivered(display_);
    }

    // Sends what clicks `button` (the mouse, or a key while it holds the focus) and checks what
    // that click must do.
    void Press(Button button, const std::function<void()> &send, bool focused) {
        switch (button) {
        case WithThread:
            return StartWorker(send, focused);
        case WithoutThread:
            return CountOnGuiThread(send, false);
        case Suspend:
            return SuspendWorker(send, focused);
        case Resume:
            return ResumeWorker(send);
        }
    }

    void StartWorker(const std::function<void()> &send, bool focused) {
        Program &p = *program_;
        ASSERT_NO_FATAL_FAILURE(ObserveButton1());
        // A button with the focus is enabled, and Button1 does not turn disabled by itself. A
        // disabled one may turn enabled just before the click arrives, though, when a worker ends:
        // then the click starts a worker after all, which shows as a new thread.
        const bool enabled = model_.ClickOnButton1MustStart(focused);
        const bool othersMayEnd = model_.MayEnd();
        const long long before = p.Number();
        const std::set<pid_t> threadsBefore = ThreadIds(p.process().pid());
        ASSERT_NO_FATAL_FAILURE(send());
        ASSERT_NO_FATAL_FAILURE(Answers());
        std::set<pid_t> started = ThreadIds(p.process().pid());
        for (const pid_t id : threadsBefore)
            started.erase(id);
        if (enabled) {
            ASSERT_FALSE(started.empty()) << "a click on the enabled Button1 started no thread";
        } else if (!othersMayEnd) {
            ASSERT_TRUE(started.empty()) << "a click on the disabled Button1 started a thread";
        }
        if (started.empty()) {
            if (!othersMayEnd) {
                ASSERT_FALSE(p.WaitNumber([&](long long n) { return n != before; }, 300ms))
                    << "a click on the disabled Button1 changed the count";
            }
            return Check();
        }
        // A new worker, the one the other buttons reach from now on.
        model_.Apply(Event::StartWorker);
        ++workers_;
        // Button1 is disabled now. Only the end of a run can have enabled it again so soon, and the
        // new worker would have drawn "4000000" first.
        if (!p.WaitEnabled(WithThread, false, Answer)) {
            ASSERT_TRUE(othersMayEnd || p.Number() == FullCount)
                << "Button1 is still enabled after a click on it";
        }
        if (!othersMayEnd) {
            ASSERT_TRUE(p.WaitNumber([&](long long n) { return n != before && n >= 0; }, 10s))
                << "the new worker draws nothing";
        }
        ASSERT_NO_FATAL_FAILURE(Check());
    }

    void CountOnGuiThread(const std::function<void()> &send, bool closeDuringRun) {
        Program &p = *program_;
        const bool nothingElseDraws = !model_.MayEnd();
        ASSERT_NO_FATAL_FAILURE(send());
        ++guiThreadRuns_;
        model_.Apply(Event::StartGuiRun);
        if (closeDuringRun) {
            // The close request waits in the queue behind the click until the run is over.
            ASSERT_TRUE(xharness::requestClose(display_, p.window()));
            const long long seen = p.Number();
            if (nothingElseDraws) {
                ASSERT_TRUE(p.WaitNumber([&](long long n) { return n != seen && n >= 0; }, 10s))
                    << "the run on the GUI thread stopped at the close request";
            } else {
                std::this_thread::sleep_for(200ms);
            }
            ASSERT_TRUE(p.process().running())
                << "the close took effect before the run on the GUI thread was over: "
                << ProgramState();
            model_.Apply(Event::Close);
            return ExpectCleanExit(p.process(), p.process().waitExit(RunsEnd));
        }
        // The window is frozen until the run is over.
        ASSERT_NO_FATAL_FAILURE(Answers(RunsEnd));
        ASSERT_TRUE(p.WaitEnabled(WithThread, true, Answer))
            << "the end of the run on the GUI thread did not enable Button1";
        model_.Apply(Event::EndGuiRun);
        if (nothingElseDraws) {
            ASSERT_EQ(p.Number(), FullCount)
                << "the run on the GUI thread did not draw all its numbers";
        }
        ASSERT_NO_FATAL_FAILURE(Check());
    }

    void SuspendWorker(const std::function<void()> &send, bool focused) {
        Program &p = *program_;
        ASSERT_TRUE(!focused || model_.state().button3Enabled);
        const bool effective = model_.state().button3Enabled;
        const bool suspendsTheWorker = model_.SuspendReachesACountingWorker();
        const bool nothingDraws = !model_.MayEnd();
        const long long before = p.Number();
        ASSERT_NO_FATAL_FAILURE(send());
        ASSERT_NO_FATAL_FAILURE(Answers());
        if (!effective) {
            if (nothingDraws) {
                ASSERT_EQ(p.Number(), before)
                    << "a click on the disabled Button3 changed the count";
            }
            return Check();
        }
        model_.Apply(Event::Suspend);
        if (suspendsTheWorker) {
            ASSERT_NO_FATAL_FAILURE(Suspended());
        }
        ASSERT_NO_FATAL_FAILURE(Check());
    }

    // The worker of the buttons was counting, and has just been suspended.
    void Suspended() {
        if (!model_.Allows(Event::Hold))
            return; // another worker may draw: the screen says nothing of this one
        // Nothing else draws: the screen shows this worker's count, or what was there before it
        // drew anything.
        const long long shown = program_->Number();
        if (model_.HoldsAt(shown))
            model_.Apply(Event::Hold);
        long long still = 0;
        ASSERT_NO_FATAL_FAILURE(WaitStill(500ms, still));
        if (model_.state().handle == Handle::Held) {
            ASSERT_LT(still, FullCount)
                << "the worker counted on to its end after Приостановить; it showed " << shown
                << " when Button3 turned disabled";
        }
    }

    // Clicks on "Приостановить" and "Продолжить" in quick succession, the window answering only
    // after the last: each click meets what the one before left.
    void SuspendAndResumeQuickly() {
        const int clicks = std::uniform_int_distribution(2, 6)(random_);
        // The last click that took effect suspended the worker of the buttons, which was counting.
        bool suspendedTheWorker = false;
        for (int i = 0; i < clicks; ++i) {
            const Button button = std::bernoulli_distribution(0.5)(random_) ? Suspend : Resume;
            Note(button == Suspend ? " S" : " R");
            ASSERT_NO_FATAL_FAILURE(ClickAndWait(button));
            if (button == Resume) {
                suspendedTheWorker = false;
            } else if (model_.state().button3Enabled) {
                suspendedTheWorker = model_.SuspendReachesACountingWorker();
            }
            model_.Apply(button == Suspend ? Event::Suspend : Event::Resume);
        }
        ASSERT_NO_FATAL_FAILURE(Answers());
        if (suspendedTheWorker) {
            ASSERT_NO_FATAL_FAILURE(Suspended());
        }
        ASSERT_NO_FATAL_FAILURE(Check());
    }

    void ResumeWorker(const std::function<void()> &send) {
        Program &p = *program_;
        const bool resumesTheOnlyOne = model_.ResumeRestartsTheOnlyWorker();
        const bool nothingDraws = !model_.MayEnd();
        const long long before = p.Number();
        ASSERT_NO_FATAL_FAILURE(send());
        ASSERT_NO_FATAL_FAILURE(Answers());
        model_.Apply(Event::Resume);
        if (resumesTheOnlyOne) {
            ASSERT_TRUE(p.WaitNumber([&](long long n) { return n != before && n >= 0; }, 10s))
                << "the worker did not go on after Продолжить";
        } else if (nothingDraws) {
            ASSERT_EQ(p.Number(), before) << "Продолжить changed the count with no worker held";
        }
        ASSERT_NO_FATAL_FAILURE(Check());
    }

    // ---- the keyboard -----------------------------------------------------------------------

    void MoveFocus(bool forward) {
        Program &p = *program_;
        const int from = p.FocusedButton();
        const std::set<int> expected = model_.FocusAfterTab(from, forward);
        ASSERT_TRUE(xharness::key(display_, XK_Tab, !forward));
        ASSERT_NO_FATAL_FAILURE(Answers());
        int to = -1;
        ASSERT_TRUE(xharness::waitUntil(
            [&] {
                to = p.FocusedButton();
                return expected.count(to) != 0;
            },
            Answer))
            << (forward ? "Tab" : "Shift+Tab") << " moved the focus from " << Name(from) << " to "
            << Name(to);
        ASSERT_NO_FATAL_FAILURE(Check());
    }

    // Space and Enter click the button with the focus, which the window shows: it has answered
    // since the last step, so what it shows is where the key goes.
    void PressFocused(KeySym key) {
        Program &p = *program_;
        const int focused = p.FocusedButton();
        Note(std::string(" on ") + Name(focused));
        auto send = [&] { xharness::key(display_, key); };
        if (focused < 0) {
            const bool nothingDraws = !model_.MayEnd();
            const long long before = p.Number();
            ASSERT_NO_FATAL_FAILURE(send());
            ASSERT_NO_FATAL_FAILURE(Answers());
            if (nothingDraws) {
                ASSERT_EQ(p.Number(), before) << "a key without a focused button changed the count";
            }
            return Check();
        }
        ASSERT_TRUE(p.Enabled(static_cast<Button>(focused)))
            << Name(focused) << " holds the focus while disabled";
        Press(static_cast<Button>(focused), send, true);
    }

    // ---- the window -------------------------------------------------------------------------

    void ResizeWindow() {
        Program &p = *program_;
        const auto w = p.window();
        auto resize = [&](int width, int height) {
            xharness::resize(display_, w, width, height);
            ASSERT_TRUE(xharness::waitUntil(
                [&] {
                    const Rect client = xharness::clientRect(display_, w);
                    return client.width == width && client.height == height;
                },
                5s))
                << "the window did not take the size " << width << "x" << height;
        };
        // Now and then too small for the buttons, with scroll bars, before a usable size.
        if (std::uniform_int_distribution(0, 3)(random_) == 0) {
            ASSERT_NO_FATAL_FAILURE(resize(std::uniform_int_distribution(120, 380)(random_),
                                           std::uniform_int_distribution(30, 56)(random_)));
        }
        ASSERT_NO_FATAL_FAILURE(resize(std::uniform_int_distribution(400, 760)(random_),
                                       std::uniform_int_distribution(60, 240)(random_)));
        ASSERT_NO_FATAL_FAILURE(Answers());
        // The repaint may have wiped the number; only later drawing puts one there again.
        model_.Apply(Event::Repaint);
        ASSERT_NO_FATAL_FAILURE(Check());
    }

    // Resumes what the buttons still reach, waits for every run to end, and checks that they all
    // drew their numbers.
    void Settle() {
        Program &p = *program_;
        if (!model_.state().button3Enabled) {
            ASSERT_NO_FATAL_FAILURE(ResumeWorker([&] { ClickAndWait(Resume); }));
        }
        long long still = 0;
        ASSERT_NO_FATAL_FAILURE(WaitStill(StillFor, still));
        switch (model_.WhatTheEndShows()) {
        case MonkeyModel::Ending::Nothing:
            ASSERT_EQ(still, -1) << "a number is drawn though no run was started";
            break;
        case MonkeyModel::Ending::TheLastNumber:
            ASSERT_EQ(still, FullCount) << "the last run to end did not draw all its numbers";
            break;
        case MonkeyModel::Ending::NothingOrPartOfTheLast:
            ASSERT_TRUE(still == -1 || MonkeyModel::IsPartOfTheLastNumber(still))
                << "the runs ended with " << still << " on the screen";
            break;
        }
        ASSERT_TRUE(p.WaitEnabled(WithThread, true, 10s))
            << "Button1 is not enabled after every run has ended";
        model_.Apply(Event::Settle);
        ASSERT_NO_FATAL_FAILURE(Check());
    }

    void Close(bool late) {
        struct Way {
            Closing closing;
            const char *name;
            int weight;     // how often, relative to the others
            int lateWeight; // the same once the time is up: only ways that do not wait for runs
        };
        static constexpr std::array<Way, 6> ways = {{
            {Closing::Quietly, "quietly", 2, 0},
            {Closing::DuringGuiThreadRun, "during a run on the GUI thread", 1, 0},
            {Closing::AtOnce, "at once", 1, 1},
            {Closing::ThroughWindowManager, "through the window manager", 1, 1},
            {Closing::WithAltF4, "with Alt+F4", 1, 1},
            {Closing::RightAfterClicks, "right after clicks", 1, 1},
        }};
        const Way &way = ways[PickByWeight(
            ways, [&](const Way &w) { return late ? w.lateWeight : w.weight; }, random_)];
        Note(std::string(" ") + way.name);
        Program &p = *program_;
        switch (way.closing) {
        case Closing::Quietly:
            ASSERT_NO_FATAL_FAILURE(Settle());
            ASSERT_TRUE(xharness::requestClose(display_, p.window()));
            break;
        case Closing::AtOnce:
            ASSERT_TRUE(xharness::requestClose(display_, p.window()));
            break;
        case Closing::ThroughWindowManager:
            xharness::requestCloseViaWindowManager(display_, p.window());
            break;
        case Closing::WithAltF4:
            ASSERT_TRUE(xharness::keyChord(display_, {XK_Alt_L}, XK_F4));
            break;
        case Closing::RightAfterClicks:
            // Workers may be starting, stopping or going on while the window goes.
            for (int i = std::uniform_int_distribution(1, 3)(random_); i > 0; --i) {
                static constexpr std::array<Button, 3> buttons = {WithThread, Suspend, Resume};
                const Button button =
                    buttons[std::uniform_int_distribution<std::size_t>(0, 2)(random_)];
                Note(std::string(" ") + Name(button));
                ASSERT_NO_FATAL_FAILURE(ClickAndWait(button));
            }
            ASSERT_TRUE(xharness::requestClose(display_, p.window()));
            break;
        case Closing::DuringGuiThreadRun:
            return CountOnGuiThread([&] { ClickAndWait(WithoutThread); }, true);
        }
        model_.Apply(Event::Close);
        ExpectCleanExit(p.process(), p.process().waitExit(ExitPatience));
    }

    // ---- what every step checks -------------------------------------------------------------

    // The window answers: the program has handled everything sent before. It answers twice, so that
    // whatever it drew along with the first answer is on the screen too.
    void Answers(std::chrono::milliseconds first = Answer) {
        ASSERT_TRUE(program_->Repaints(first) && program_->Repaints(Answer))
            << "the window did not answer within "
            << std::chrono::duration_cast<std::chrono::seconds>(first).count() << " s";
    }

    void Check() {
        Program &p = *program_;
        ASSERT_TRUE(p.process().running()) << "the program ended by itself: " << ProgramState();
        ASSERT_EQ(p.process().output(), "") << "the program wrote to stdout";
        ASSERT_EQ(p.process().errors(), "") << "the program wrote to stderr";
        ASSERT_NO_FATAL_FAILURE(ObserveButton1());
        const bool button3Enabled = model_.state().button3Enabled;
        ASSERT_TRUE(p.WaitEnabled(Suspend, button3Enabled, Answer))
            << "Button3 is " << (button3Enabled ? "disabled" : "enabled");
        ASSERT_TRUE(p.WaitEnabled(WithoutThread, true, Answer)) << "Button2 is disabled";
        ASSERT_TRUE(p.WaitEnabled(Resume, true, Answer)) << "Button4 is disabled";
        int focused = -1;
        ASSERT_TRUE(xharness::waitUntil(
            [&] {
                focused = p.FocusedButton();
                return focused < 0 || p.Enabled(static_cast<Button>(focused));
            },
            Answer))
            << Name(focused) << " holds the focus while disabled";
        model_.SawNumber(p.Number());
    }

    // Button1 turns disabled only by a click on it, and enabled only by the end of a run.
    void ObserveButton1() {
        Program &p = *program_;
        if (model_.state().button1Enabled) {
            ASSERT_TRUE(p.WaitEnabled(WithThread, true, Answer))
                << "Button1 turned disabled without a click on it";
            return;
        }
        if (!p.Enabled(WithThread))
            return;
        ASSERT_TRUE(model_.Allows(Event::Button1TurnsEnabled))
            << "Button1 turned enabled while no run could end";
        const bool showsTheLastNumber = model_.Button1TurningEnabledShowsTheLastNumber();
        model_.Apply(Event::Button1TurnsEnabled);
        if (showsTheLastNumber) {
            ASSERT_EQ(p.Number(), FullCount)
                << "Button1 turned enabled before the last worker drew its last number";
        }
    }

    // Does nothing for a while but look: runs may end meanwhile.
    void Watch(std::chrono::milliseconds duration) {
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            ASSERT_NO_FATAL_FAILURE(ObserveButton1());
            model_.SawNumber(program_->Number());
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_NO_FATAL_FAILURE(Check());
    }

    // Waits until the number has stood still for `still`, and gives it.
    void WaitStill(std::chrono::milliseconds still, long long &number) {
        Program &p = *program_;
        const auto deadline = Clock::now() + RunsEnd;
        number = p.Number();
        model_.SawNumber(number);
        auto since = Clock::now();
        while (Clock::now() - since < still) {
            ASSERT_LT(Clock::now(), deadline) << "the number never stood still";
            std::this_thread::sleep_for(20ms);
            ASSERT_NO_FATAL_FAILURE(ObserveButton1());
            const long long now = p.Number();
            model_.SawNumber(now);
            if (now != number) {
                number = now;
                since = Clock::now();
            }
        }
    }

    // ---- the record, for a failure ----------------------------------------------------------

    void Remember(const Choice &choice) {
        recent_.push_back("step " + std::to_string(steps_) + " [" + model_.Describe() +
                          "]: " + choice.name);
        if (recent_.size() > 12)
            recent_.pop_front();
    }

    // Adds to the record of the current step what it chose along the way.
    void Note(const std::string &text) { recent_.back() += text; }

    std::string Recent() const {
        std::string text = "the steps before the failure:";
        for (const auto &line : recent_)
            text += "\n  " + line;
        return text;
    }

    void SaveScreen() {
        if (!program_ || !xharness::windowExists(display_, program_->window()))
            return;
        const std::string path = testing::TempDir() + "monkey-failure.ppm";
        if (xharness::grabClient(display_, program_->window()).savePpm(path))
            std::cout << "the window at the failure: " << path << '\n';
    }

    xharness::Display &display_;
    std::mt19937 random_;
    Clock::time_point deadline_;
    std::unique_ptr<Program> program_;
    std::deque<std::string> recent_;
    int launches_ = 0;
    int steps_ = 0;
    int guiThreadRuns_ = 0;
    int workers_ = 0;

    // What the monkey expects of the program it drives.
    MonkeyModel model_;
};

} // namespace

TEST(Monkey, RandomClicksKeysResizesAndClosesKeepEveryRule) {
    const auto seconds = std::chrono::seconds(EnvironmentNumber("THREADDEMO_MONKEY_SECONDS", 60));
    const auto seed = static_cast<std::uint32_t>(
        EnvironmentNumber("THREADDEMO_MONKEY_SEED", std::random_device{}()));
    SCOPED_TRACE("THREADDEMO_MONKEY_SEED=" + std::to_string(seed));
    xharness::Display d;
    const auto start = Clock::now();
    Monkey monkey(d, seed, start + seconds);
    try {
        monkey.Play();
    } catch (const std::exception &error) {
        FAIL() << error.what() << "; the program: " << monkey.ProgramState();
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    std::cout << "monkey: seed " << seed << ", " << monkey.Launches() << " launches, "
              << monkey.Steps() << " steps, " << monkey.Workers() << " workers and "
              << monkey.GuiThreadRuns() << " runs on the GUI thread in " << elapsed.count()
              << " s\n";
}

} // namespace e2e
