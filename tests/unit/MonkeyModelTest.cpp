// The monkey's expectations of the program, event by event: what it lets pass and what it takes
// for a fault hang on these rules, so they are checked here without a display.
#include "MonkeyModel.h"
#include "Run.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace e2e {
namespace {

using Event = MonkeyModel::Event;
using Handle = MonkeyModel::Handle;
using Ending = MonkeyModel::Ending;

// The model after a launch and then `events`, each of which must be possible when it comes.
MonkeyModel After(const std::vector<Event> &events) {
    // Events go in one at a time, and a refused one is reported by name without ending the test:
    // the rest still apply and the model is returned all the same. A later failure in the calling
    // test may thus only follow from the refusal reported here.
    MonkeyModel model;
    EXPECT_TRUE(model.Apply(Event::Launch));
    for (const Event event : events)
        EXPECT_TRUE(model.Apply(event)) << MonkeyModel::Name(event) << " refused";
    return model;
}

TEST(MonkeyModel, AtLaunchEveryButtonIsEnabledAndNothingCounts) {
    const MonkeyModel model = After({});
    EXPECT_TRUE(model.state().button1Enabled);
    EXPECT_TRUE(model.state().button3Enabled);
    EXPECT_EQ(model.state().handle, Handle::Inert);
    EXPECT_FALSE(model.MayEnd());
    EXPECT_TRUE(model.ClickOnButton1MustStart(false));
    EXPECT_FALSE(model.SuspendReachesACountingWorker());
    EXPECT_EQ(model.WhatTheEndShows(), Ending::Nothing);
}

TEST(MonkeyModel, AWorkerDisablesButton1UntilItsEndEnablesItOnItsLastNumber) {
    MonkeyModel model = After({Event::StartWorker});
    EXPECT_FALSE(model.state().button1Enabled);
    EXPECT_EQ(model.state().handle, Handle::Counting);
    EXPECT_TRUE(model.MayEnd());
    // The argument tells whether Button1 was seen with the focus. Without that the model goes by
    // its own state, disabled, and demands no start; a focus seen on the button outweighs that
    // state, so the click must start a run.
    EXPECT_FALSE(model.ClickOnButton1MustStart(false));
    EXPECT_TRUE(model.ClickOnButton1MustStart(true)) << "a focused button is enabled";

    // Button1 turning enabled can only be this worker's end.
    ASSERT_TRUE(model.Allows(Event::Button1TurnsEnabled));
    // Asked before the event is applied, because the answer is about the runs that could cause it.
    // Applying it turns the handle inert, and the model then no longer has the worker in question.
    EXPECT_TRUE(model.Button1TurningEnabledShowsTheLastNumber());
    ASSERT_TRUE(model.Apply(Event::Button1TurnsEnabled));
    EXPECT_TRUE(model.state().button1Enabled);
    EXPECT_EQ(model.state().handle, Handle::Inert);
    EXPECT_FALSE(model.MayEnd());
    EXPECT_EQ(model.WhatTheEndShows(), Ending::TheLastNumber);
}

TEST(MonkeyModel, Button1CannotTurnEnabledWhileNoRunCanEnd) {
    // Enabled already at launch; disabled, with its worker held and no other.
    for (const std::vector<Event> &events :
         {std::vector<Event>{},
          std::vector<Event>{Event::StartWorker, Event::Suspend, Event::Hold}}) {
        MonkeyModel model = After(events);
        // A copy of the state, not a reference, so that the comparison below would notice a
        // refused event that had changed the model on its way out.
        const MonkeyModel::State before = model.state();
        EXPECT_FALSE(model.Allows(Event::Button1TurnsEnabled));
        EXPECT_FALSE(model.Apply(Event::Button1TurnsEnabled));
        EXPECT_EQ(model.state().button1Enabled, before.button1Enabled);
        EXPECT_EQ(model.state().handle, before.handle);
    }
}

TEST(MonkeyModel, AGuiRunWhileAWorkerCountsEnablesButton1AndLeavesTheWorkerCounting) {
    // The end of the GUI run enables Button1 although the worker's run goes on. This is the way to
    // two workers at once: the handle stays on the first until another start moves it.
    MonkeyModel model = After({Event::StartWorker, Event::StartGuiRun, Event::EndGuiRun});
    EXPECT_TRUE(model.state().button1Enabled);
    EXPECT_EQ(model.state().handle, Handle::Counting) << "the buttons still reach the worker";
    EXPECT_TRUE(model.MayEnd());

    // A second worker takes the buttons; the first, orphaned, still counts and may end.
    ASSERT_TRUE(model.Apply(Event::StartWorker));
    // An orphan is a worker that may still end but that the handle, and with it Button3 and
    // Button4, no longer reaches.
    EXPECT_EQ(model.state().orphans, 1);
    EXPECT_EQ(model.state().handle, Handle::Counting);
    EXPECT_FALSE(model.state().button1Enabled);

    // Either may be the one whose end enables Button1: the number tells nothing, and both may
    // still end.
    EXPECT_FALSE(model.Button1TurningEnabledShowsTheLastNumber());
    ASSERT_TRUE(model.Apply(Event::Button1TurnsEnabled));
    // With two candidates the model does not guess which one ended: it keeps the orphan and the
    // counting handle, so a later end of either is still expected.
    EXPECT_EQ(model.state().orphans, 1);
    EXPECT_EQ(model.state().handle, Handle::Counting);

    // While the orphan may draw, the screen does not show the suspended worker's count.
    ASSERT_TRUE(model.Apply(Event::Suspend));
    // The handle stays at Suspending, since Hold needs a number known to be this worker's. Even
    // 10, far from the end, proves nothing here; with no orphan, 1000 is enough in the next test.
    EXPECT_EQ(model.state().handle, Handle::Suspending);
    EXPECT_FALSE(model.Allows(Event::Hold));
    EXPECT_FALSE(model.HoldsAt(10));
}

TEST(MonkeyModel, SuspendHoldsAWorkerFarFromItsEndAndResumeSetsItCounting) {
    MonkeyModel model = After({Event::StartWorker});
    ASSERT_TRUE(model.SuspendReachesACountingWorker());
    ASSERT_TRUE(model.Apply(Event::Suspend));
    EXPECT_FALSE(model.state().button3Enabled);
    EXPECT_EQ(model.state().handle, Handle::Suspending);
    EXPECT_TRUE(model.MayEnd()) << "it may have drawn its last number before it stopped";

    // Suspending turns to Held in two steps: HoldsAt judges the number on the screen, and Hold
    // then records the verdict. Only after Hold does the model rule out that this worker ends.
    ASSERT_TRUE(model.HoldsAt(1000));
    ASSERT_TRUE(model.Apply(Event::Hold));
    EXPECT_EQ(model.state().handle, Handle::Held);
    EXPECT_FALSE(model.MayEnd());

    // Button3 is disabled: a second click reaches nothing.
    EXPECT_FALSE(model.SuspendReachesACountingWorker());
    // Apply returns true because a click on a disabled button can happen; it just changes nothing.
    // A refusal is kept for events that cannot occur, such as Button1 turning enabled with no run
    // to end.
    ASSERT_TRUE(model.Apply(Event::Suspend));
    EXPECT_EQ(model.state().handle, Handle::Held);

    // The held worker draws nothing over the repaint, so the drawing noted after Resume has to
    // come from the resume itself.
    ASSERT_TRUE(model.Apply(Event::Repaint));
    EXPECT_TRUE(model.ResumeRestartsTheOnlyWorker());
    ASSERT_TRUE(model.Apply(Event::Resume));
    EXPECT_TRUE(model.state().button3Enabled);
    EXPECT_EQ(model.state().handle, Handle::Counting);
    EXPECT_TRUE(model.state().drawnSinceRepaint) << "the resumed worker draws after the repaint";
}

// The limit itself still counts as far: FarFromTheEnd shows the worker held and one more does not.
// Beyond it the worker may have reached its last number before the suspend took hold, so a number
// standing still there may also mean that it has ended.
TEST(MonkeyModel, OnlyACountFarFromTheEndShowsTheWorkerHeld) {
    const struct {
        long long shown;
        bool held;
    } cases[] = {
        {-1, false}, // nothing drawn yet, or wiped
        {0, true},
        {MonkeyModel::FarFromTheEnd, true},
        {MonkeyModel::FarFromTheEnd + 1, false},
        {FullCount, false},
    };
    const MonkeyModel model = After({Event::StartWorker, Event::Suspend});
    for (const auto &c : cases)
        EXPECT_EQ(model.HoldsAt(c.shown), c.held) << c.shown;
}

// The second StartWorker moves the handle to the new worker, and what becomes of the old one
// depends on its state at that moment. Counting or suspending, it may still end and is counted as
// an orphan; held, it cannot end and is not counted.
TEST(MonkeyModel, AnOrphanedWorkerMayEndUnlessItIsHeld) {
    const struct {
        const char *name;
        std::vector<Event> before;
        int orphans;
    } cases[] = {
        {"counting", {Event::StartWorker}, 1},
        {"suspending", {Event::StartWorker, Event::Suspend}, 1},
        {"held", {Event::StartWorker, Event::Suspend, Event::Hold}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MonkeyModel model = After(c.before);
        ASSERT_TRUE(model.Apply(Event::StartWorker));
        EXPECT_EQ(model.state().orphans, c.orphans);
        EXPECT_EQ(model.state().handle, Handle::Counting);
        // With the held one orphaned, Button1 turning enabled is the new worker's end.
        EXPECT_EQ(model.Button1TurningEnabledShowsTheLastNumber(), c.orphans == 0);
    }
}

TEST(MonkeyModel, Button3ChangesOnlyByClicksOnButton3AndButton4) {
    // Suspended with nothing counting, it stays disabled for the next worker, which it cannot
    // reach.
    MonkeyModel model = After({Event::Suspend});
    EXPECT_FALSE(model.state().button3Enabled);
    EXPECT_EQ(model.state().handle, Handle::Inert);
    // The order matters: Button1TurnsEnabled needs the worker started just before it, as the model
    // refuses that event when no run can end.
    for (const Event event : {Event::StartWorker, Event::Button1TurnsEnabled, Event::StartGuiRun,
                              Event::EndGuiRun, Event::Repaint, Event::Settle})
        ASSERT_TRUE(model.Apply(event)) << MonkeyModel::Name(event);
    EXPECT_FALSE(model.state().button3Enabled);

    ASSERT_TRUE(model.Apply(Event::StartWorker));
    EXPECT_FALSE(model.SuspendReachesACountingWorker());
    ASSERT_TRUE(model.Apply(Event::Suspend));
    EXPECT_EQ(model.state().handle, Handle::Counting) << "a disabled Button3 takes no click";

    // Button4 enables Button3 even though the worker was never suspended; the handle stays at
    // Counting.
    ASSERT_TRUE(model.Apply(Event::Resume));
    EXPECT_TRUE(model.state().button3Enabled);
    EXPECT_EQ(model.state().handle, Handle::Counting);
}

TEST(MonkeyModel, WhatTheScreenShowsOnceEveryRunHasEnded) {
    const struct {
        const char *name;
        std::vector<Event> events;
        // -1 stands for no number on the screen. The first reading is only something to compare
        // with: 12345 read twice may have been there since the repaint, while -1 followed by 12345
        // shows that a worker has drawn after it.
        std::vector<long long> seen; // numbers read after the events
        Ending ending;
    } cases[] = {
        {"no run", {}, {}, Ending::Nothing},
        {"no run, repainted", {Event::Repaint}, {}, Ending::Nothing},
        {"a run", {Event::StartGuiRun, Event::EndGuiRun}, {}, Ending::TheLastNumber},
        {"a run, then a repaint",
         {Event::StartGuiRun, Event::EndGuiRun, Event::Repaint},
         {},
         Ending::NothingOrPartOfTheLast},
        {"a repaint, and the same number read twice",
         {Event::StartWorker, Event::Repaint},
         {12345, 12345},
         Ending::NothingOrPartOfTheLast},
        {"a repaint, and then nothing read",
         {Event::StartWorker, Event::Repaint},
         {-1, -1},
         Ending::NothingOrPartOfTheLast},
        {"a repaint, and then the number moves",
         {Event::StartWorker, Event::Repaint},
         {-1, 12345},
         Ending::TheLastNumber},
        {"a repaint, and then a run",
         {Event::Repaint, Event::StartGuiRun, Event::EndGuiRun},
         {},
         Ending::TheLastNumber},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MonkeyModel model = After(c.events);
        for (const long long number : c.seen)
            model.SawNumber(number);
        EXPECT_EQ(model.WhatTheEndShows(), c.ending);
    }
}

// A worker merely counting at the repaint may already have drawn its last number, which leaves the
// ending open, as in the table above. A held one is known to be far from its end, so once resumed
// it still has numbers to draw, the last among them.
TEST(MonkeyModel, AResumedHeldWorkerDrawsAfterARepaint) {
    MonkeyModel model =
        After({Event::StartWorker, Event::Suspend, Event::Hold, Event::Repaint, Event::Resume});
    EXPECT_EQ(model.WhatTheEndShows(), Ending::TheLastNumber);
}

// A repaint can wipe part of the number, so 4000000 may be read as 40. The refused values include
// 400001, which differs in a digit, and 40000000, which is one digit too long.
TEST(MonkeyModel, PartsOfTheLastNumberAreItsLeadingDigits) {
    for (const long long number : {4LL, 40LL, 400000LL, 4000000LL})
        EXPECT_TRUE(MonkeyModel::IsPartOfTheLastNumber(number)) << number;
    for (const long long number : {-1LL, 0LL, 3LL, 400001LL, 40000000LL})
        EXPECT_FALSE(MonkeyModel::IsPartOfTheLastNumber(number)) << number;
}

TEST(MonkeyModel, TabSkipsDisabledButtonsAndCountsWithButton1TurningEnabledUnseen) {
    const struct {
        const char *name;
        std::vector<Event> events;
        int from;
        bool forward;
        // Buttons are numbered from 0, so Button3 is 2, and -1 means that none has the focus. The
        // result is a set because Button1 may have turned enabled unseen: from 3 forward, Tab
        // reaches 0 if the worker has ended and 1 if not. With no focus to start from, every
        // enabled button is possible.
        std::set<int> expected;
    } cases[] = {
        {"all enabled, forward", {}, 0, true, {1}},
        {"all enabled, round the end", {}, 3, true, {0}},
        {"all enabled, backward", {}, 0, false, {3}},
        {"Button3 disabled", {Event::Suspend}, 1, true, {3}},
        {"Button3 disabled, backward", {Event::Suspend}, 3, false, {1}},
        {"Button1 disabled, a worker may end", {Event::StartWorker}, 3, true, {0, 1}},
        {"Button1 and Button3 disabled, the worker held",
         {Event::StartWorker, Event::Suspend, Event::Hold},
         3,
         true,
         {1}},
        {"no button has the focus",
         {Event::StartWorker, Event::Suspend, Event::Hold},
         -1,
         true,
         {1, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(After(c.events).FocusAfterTab(c.from, c.forward), c.expected);
    }
}

TEST(MonkeyModel, TheProgramsEndLeavesNothingForTheNextLaunch) {
    // These events leave Button3 disabled, an orphan and a counting worker behind, so that Launch
    // has something to reset. Button1 is enabled again by the end of the GUI run.
    MonkeyModel model = After({Event::StartWorker, Event::Suspend, Event::StartWorker,
                               Event::StartGuiRun, Event::EndGuiRun, Event::Close});
    EXPECT_TRUE(model.state().closed);
    ASSERT_TRUE(model.Apply(Event::Launch));
    EXPECT_FALSE(model.state().closed);
    EXPECT_TRUE(model.state().button1Enabled);
    EXPECT_TRUE(model.state().button3Enabled);
    EXPECT_EQ(model.state().handle, Handle::Inert);
    EXPECT_EQ(model.state().orphans, 0);
    EXPECT_FALSE(model.MayEnd());
    EXPECT_EQ(model.WhatTheEndShows(), Ending::Nothing);
}

TEST(MonkeyModel, SettlingLeavesNoWorkerThatMayEnd) {
    // Before Settle the first worker is an orphan and the second is suspending, not held, so both
    // may still end. Settle takes both as ended, which enables Button1.
    MonkeyModel model = After({Event::StartWorker, Event::StartGuiRun, Event::EndGuiRun,
                               Event::StartWorker, Event::Suspend, Event::Settle});
    EXPECT_FALSE(model.MayEnd());
    EXPECT_EQ(model.state().orphans, 0);
    EXPECT_EQ(model.state().handle, Handle::Inert);
    EXPECT_TRUE(model.state().button1Enabled);
    EXPECT_FALSE(model.state().button3Enabled) << "only Button4 enables Button3";
    EXPECT_EQ(model.WhatTheEndShows(), Ending::TheLastNumber);
}

} // namespace
} // namespace e2e
