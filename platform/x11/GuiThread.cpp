// How the GUI thread's FLTK event loop takes what other threads hand over.
#include "GuiThread.h"

#include <FL/Fl.H>

namespace {

// Before FLTK handles an X event, a click or a key among them.
int BeforeEvent(void *, void *) {
    HandedOverState::ApplyPending();
    return 0;
}

void ApplyOnWake(void *) {
    HandedOverState::ApplyPending();
}

} // namespace

void AcceptHandOvers() {
    Fl::add_system_handler(BeforeEvent, nullptr);
}

void WakeGuiThread() {
    // Whatever the result: when FLTK's queue of wake-up calls is full, the calls in it are
    // ApplyPending too, and they run after the value handed over was stored.
    Fl::awake(ApplyOnWake, nullptr);
}
