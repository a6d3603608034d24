// The GUI thread, and the states other threads hand over to it.
#pragma once

#include <atomic>

// Makes the calling thread the GUI thread.
void MarkGuiThread();
bool IsGuiThread();

// Called by the GUI thread before its event loop starts: from then on, a handed-over state takes
// effect before any event that the loop handles after the hand-over. The system's side.
void AcceptHandOvers();

// Wakes the GUI thread's event loop, from any thread, so that it applies what was handed over.
// The system's side.
void WakeGuiThread();

// A control's on/off state that any thread may set. Set on the GUI thread, it takes effect at
// once. Set on another thread, it is handed over: once what that thread drew is on screen, the
// value waits for the GUI thread, which applies it before it handles any later event, and at the
// latest when its event loop next wakes. Each state has one slot, holding the latest value, so
// hand-overs cannot pile up and none is ever dropped.
class HandedOverState {
public:
    using Apply = void (*)(void *target, bool value);

    HandedOverState(Apply apply, void *target) : apply_(apply), target_(target) {}
    ~HandedOverState();
    HandedOverState(const HandedOverState &) = delete;
    HandedOverState &operator=(const HandedOverState &) = delete;

    void Set(bool value);

    // On the GUI thread: applies every value handed over and not yet applied. Cheap when there is
    // none: one atomic load.
    static void ApplyPending();

private:
    Apply apply_;
    void *target_;
    bool value_ = false;              // guarded by the pending list's lock
    HandedOverState *next_ = nullptr; // in the pending list, or nullptr
    bool pending_ = false;
};
