// What the monkey expects of the program it drives: which buttons are enabled, which workers may
// still count or end, and what the screen must show. It learns only what the monkey did and saw,
// as events, and changes its expectations by a table of transitions. No X, no clock, no chance:
// the monkey decides what to do, sends it and reads the screen; this says what must hold.
//
// Buttons are numbered 0 to 3 for Button1 to Button4.
#pragma once

#include <set>
#include <string>

namespace e2e {

class MonkeyModel {
public:
    // What the monkey knows of the worker that "Приостановить" and "Продолжить" reach.
    enum class Handle {
        Inert,      // none that could still count: none was started, or it has ended
        Counting,   // counting, or ended at a moment the monkey cannot know
        Suspending, // suspended, unless it had drawn its last number already
        Held,       // suspended well before its end: neither draws nor ends until resumed
    };

    static constexpr long long Unread = -2;

    struct State {
        Handle handle = Handle::Inert;
        int orphans = 0;                // workers the buttons no longer reach that may still end
        bool button1Enabled = true;     // when false, it may turn enabled as long as MayEnd()
        bool button3Enabled = true;     // it changes only by clicks on Button3 and Button4
        bool runStarted = false;        // since the launch
        bool drawnSinceRepaint = false; // a number was drawn after the last repaint, or will be
        long long lastNumber = Unread;  // as read last, since the last repaint
        bool closed = false;            // the program has been asked to end
    };

    enum class Event {
        Launch,              // the program has started, its window is up
        StartWorker,         // a click on Button1 started a thread
        StartGuiRun,         // Button2 was clicked: a run on the GUI thread
        EndGuiRun,           // the window answers again after that run
        Suspend,             // Button3 was clicked (it takes no click while disabled)
        Resume,              // Button4 was clicked
        Hold,                // the suspended worker showed a count far from its end
        Button1TurnsEnabled, // the screen shows Button1 enabled where it was disabled
        Repaint,             // the window was repainted all over, which may wipe the number
        Settle,              // every run has ended and the number stands still
        Close,               // the program was asked to end
    };

    // A count no higher than this on the screen, drawn by the only worker that may draw, shows
    // that worker far from its end when it is suspended. A worker is stopped at its next number,
    // and the screen trails a worker by a few thousand numbers at most, so it cannot have drawn
    // "4000000" before it stops.
    static constexpr long long FarFromTheEnd = 3000000;

    const State &state() const { return state_; }

    // The event can happen in the current state, as far as the table says.
    bool Allows(Event event) const;
    // Changes the expectations as the table says for the event. Returns false, and changes
    // nothing, when the event cannot happen in the current state.
    bool Apply(Event event);
    static const char *Name(Event event);

    // A number read from the screen (-1 for none). A change since the last repaint shows that
    // something drew after it.
    void SawNumber(long long number);

    // ---- what must hold -------------------------------------------------------------------------

    // Some worker may be counting, or may end (and enable Button1) at any moment. When none may,
    // nothing but a run on the GUI thread changes the number.
    bool MayEnd() const;

    // A click on Button1 must start a worker: it is enabled, or it holds the focus, which a
    // disabled button does not. Otherwise it must start none unless MayEnd(): a worker may have
    // ended just before the click, which enables Button1.
    bool ClickOnButton1MustStart(bool focused) const;

    // A click on Button3 now suspends the worker the buttons reach, which was counting.
    bool SuspendReachesACountingWorker() const;

    // Once the window has answered a Suspend that reached a counting worker, the screen shows
    // `shown`: the worker is held, which Hold records.
    bool HoldsAt(long long shown) const;

    // A click on Button4 now resumes the only worker that may draw, which was held: the number
    // must change.
    bool ResumeRestartsTheOnlyWorker() const;

    // Button1, seen turning enabled now, shows that a worker ended, and the number on the screen
    // must be that worker's last, "4000000".
    bool Button1TurningEnabledShowsTheLastNumber() const;

    // What the screen may show once every run has ended.
    enum class Ending {
        Nothing,                // no run was started
        TheLastNumber,          // "4000000"
        NothingOrPartOfTheLast, // a repaint after the last run may have wiped some or all of it
    };
    Ending WhatTheEndShows() const;
    // "4", "40", ... "4000000": what a repaint that covered only part of the last number leaves.
    static bool IsPartOfTheLastNumber(long long number);

    // The buttons that may hold the focus after Tab (forward) or Shift+Tab from button `from`
    // (-1: none has it). Tab skips disabled buttons; Button1 may have turned enabled unseen.
    std::set<int> FocusAfterTab(int from, bool forward) const;

    // The expectations in words, for the record of a failure.
    std::string Describe() const;

private:
    State state_;
};

} // namespace e2e
