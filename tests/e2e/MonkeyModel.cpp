#include "MonkeyModel.h"

#include "Run.h"

#include <array>
#include <cstddef>
#include <stdexcept>

namespace e2e {

namespace {

using Event = MonkeyModel::Event;
using Handle = MonkeyModel::Handle;
using State = MonkeyModel::State;

// The worker the buttons reach may be counting, or may end at any moment.
bool HandleMayEnd(const State &s) {
    return s.handle == Handle::Counting || s.handle == Handle::Suspending;
}

bool AnyMayEnd(const State &s) {
    return s.orphans > 0 || HandleMayEnd(s);
}

// Exactly one worker may end: when Button1 turns enabled, it is the one that did.
bool OnlyOneMayEnd(const State &s) {
    return s.orphans + (HandleMayEnd(s) ? 1 : 0) == 1;
}

struct Transition {
    Event event;
    const char *name;
    bool (*allowed)(const State &); // when the event can happen; nullptr: whenever
    void (*apply)(State &);
};

// Event → new expectations, a row for each event in the order of the enum.
constexpr std::array<Transition, 11> Transitions = {{
    {Event::Launch, "launch", nullptr, [](State &s) { s = State{}; }},
    // The worker the buttons reached is theirs no more: an orphan that may still end, unless it
    // is held, and then it never ends.
    {Event::StartWorker, "a worker starts", nullptr,
     [](State &s) {
         if (HandleMayEnd(s))
             ++s.orphans;
         s.handle = Handle::Counting;
         s.runStarted = s.drawnSinceRepaint = true;
         s.button1Enabled = false;
     }},
    {Event::StartGuiRun, "a run on the GUI thread starts", nullptr,
     [](State &s) {
         s.runStarted = s.drawnSinceRepaint = true;
         s.lastNumber = MonkeyModel::Unread;
     }},
    // The end of any run enables Button1; the workers count on as they did.
    {Event::EndGuiRun, "the run on the GUI thread ends", nullptr,
     [](State &s) { s.button1Enabled = true; }},
    {Event::Suspend, "Button3 clicked", nullptr,
     [](State &s) {
         if (!s.button3Enabled)
             return;
         s.button3Enabled = false;
         if (s.handle == Handle::Counting)
             s.handle = Handle::Suspending;
     }},
    // A held worker draws after this: at once, or once a settle resumes it again.
    {Event::Resume, "Button4 clicked", nullptr,
     [](State &s) {
         s.button3Enabled = true;
         if (s.handle == Handle::Held)
             s.drawnSinceRepaint = true;
         if (s.handle == Handle::Held || s.handle == Handle::Suspending)
             s.handle = Handle::Counting;
     }},
    // Only when no other worker draws does the screen show the suspended one's count.
    {Event::Hold, "the suspended worker is far from its end",
     [](const State &s) { return s.handle == Handle::Suspending && s.orphans == 0; },
     [](State &s) { s.handle = Handle::Held; }},
    // Only the end of a run enables Button1. When only one worker could have ended, it is that
    // one; of several, the monkey cannot tell which.
    {Event::Button1TurnsEnabled, "Button1 turns enabled",
     [](const State &s) { return !s.button1Enabled && AnyMayEnd(s); },
     [](State &s) {
         s.button1Enabled = true;
         if (OnlyOneMayEnd(s)) {
             if (HandleMayEnd(s))
                 s.handle = Handle::Inert;
             else
                 s.orphans = 0;
         }
     }},
    {Event::Repaint, "the window is repainted", nullptr,
     [](State &s) {
         s.drawnSinceRepaint = false;
         s.lastNumber = MonkeyModel::Unread;
     }},
    {Event::Settle, "every run has ended", nullptr,
     [](State &s) {
         s.handle = Handle::Inert;
         s.orphans = 0;
         s.button1Enabled = true;
     }},
    {Event::Close, "the program is asked to end", nullptr, [](State &s) { s.closed = true; }},
}};

constexpr bool InEnumOrder() {
    for (std::size_t i = 0; i < Transitions.size(); ++i)
        if (Transitions[i].event != static_cast<Event>(i))
            return false;
    return true;
}
static_assert(InEnumOrder(), "a row for each event, in the order of the enum");

const Transition &RowOf(Event event) {
    const auto i = static_cast<std::size_t>(event);
    if (i >= Transitions.size())
        throw std::out_of_range("no such monkey event");
    return Transitions[i];
}

const char *HandleName(Handle handle) {
    switch (handle) {
    case Handle::Inert:
        return "none counting";
    case Handle::Counting:
        return "counting";
    case Handle::Suspending:
        return "suspending";
    case Handle::Held:
        return "held";
    }
    return "?";
}

// The next button in tab order from `from`, skipping disabled ones.
int NextFocus(int from, bool forward, const std::array<bool, 4> &enabled) {
    for (int step = 1; step <= 4; ++step) {
        const int next = ((from + (forward ? step : -step)) % 4 + 4) % 4;
        if (enabled[static_cast<std::size_t>(next)])
            return next;
    }
    return -1;
}

} // namespace

bool MonkeyModel::Allows(Event event) const {
    const Transition &row = RowOf(event);
    return row.allowed == nullptr || row.allowed(state_);
}

bool MonkeyModel::Apply(Event event) {
    if (!Allows(event))
        return false;
    RowOf(event).apply(state_);
    return true;
}

const char *MonkeyModel::Name(Event event) {
    return RowOf(event).name;
}

void MonkeyModel::SawNumber(long long number) {
    if (state_.lastNumber != Unread && number >= 0 && number != state_.lastNumber)
        state_.drawnSinceRepaint = true;
    state_.lastNumber = number;
}

bool MonkeyModel::MayEnd() const {
    return AnyMayEnd(state_);
}

bool MonkeyModel::ClickOnButton1MustStart(bool focused) const {
    return focused || state_.button1Enabled;
}

bool MonkeyModel::SuspendReachesACountingWorker() const {
    return state_.button3Enabled && state_.handle == Handle::Counting;
}

bool MonkeyModel::HoldsAt(long long shown) const {
    return Allows(Event::Hold) && shown >= 0 && shown <= FarFromTheEnd;
}

bool MonkeyModel::ResumeRestartsTheOnlyWorker() const {
    return state_.handle == Handle::Held && state_.orphans == 0;
}

bool MonkeyModel::Button1TurningEnabledShowsTheLastNumber() const {
    return OnlyOneMayEnd(state_) && state_.drawnSinceRepaint;
}

MonkeyModel::Ending MonkeyModel::WhatTheEndShows() const {
    if (!state_.runStarted)
        return Ending::Nothing;
    return state_.drawnSinceRepaint ? Ending::TheLastNumber : Ending::NothingOrPartOfTheLast;
}

bool MonkeyModel::IsPartOfTheLastNumber(long long number) {
    for (long long prefix = FullCount; prefix > 0; prefix /= 10)
        if (number == prefix)
            return true;
    return false;
}

std::set<int> MonkeyModel::FocusAfterTab(int from, bool forward) const {
    std::set<int> expected;
    for (const bool button1 : {state_.button1Enabled, state_.button1Enabled || MayEnd()}) {
        const std::array<bool, 4> enabled = {button1, true, state_.button3Enabled, true};
        if (from >= 0) {
            expected.insert(NextFocus(from, forward, enabled));
        } else {
            for (int b = 0; b < 4; ++b)
                if (enabled[static_cast<std::size_t>(b)])
                    expected.insert(b);
        }
    }
    return expected;
}

std::string MonkeyModel::Describe() const {
    return std::string("expecting Button1 ") + (state_.button1Enabled ? "enabled" : "disabled") +
           ", Button3 " + (state_.button3Enabled ? "enabled" : "disabled") +
           "; the buttons' worker " + HandleName(state_.handle) + ", " +
           std::to_string(state_.orphans) + " other that may end";
}

} // namespace e2e
