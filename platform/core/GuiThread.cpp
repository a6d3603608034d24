// The GUI thread's identity, and the states other threads hand over to it. How the GUI thread is
// woken for them is the system's side, in the system's GuiThread.cpp.
#include "GuiThread.h"

#include "DrawingContext.h"

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Set during static initialisation of the application object, so not a plain global.
std::thread::id &GuiThreadId() {
    static std::thread::id id;
    return id;
}

// The states handed over and not yet applied, newest first. Each is in it at most once.
std::mutex pendingLock;
HandedOverState *pendingStates = nullptr;
std::atomic<bool> anyPending{false};

} // namespace

void MarkGuiThread() {
    GuiThreadId() = std::this_thread::get_id();
}

bool IsGuiThread() {
    return std::this_thread::get_id() == GuiThreadId();
}

HandedOverState::~HandedOverState() {
    const std::lock_guard lock(pendingLock);
    for (HandedOverState **link = &pendingStates; *link != nullptr; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
}

void HandedOverState::Set(bool value) {
    if (IsGuiThread()) {
        apply_(target_, value);
        return;
    }
    SyncThreadDrawing();
    {
        const std::lock_guard lock(pendingLock);
        value_ = value;
        if (!pending_) {
            pending_ = true;
            next_ = pendingStates;
            pendingStates = this;
        }
        anyPending.store(true, std::memory_order_release);
    }
    WakeGuiThread();
}

void HandedOverState::ApplyPending() {
    if (!anyPending.load(std::memory_order_acquire))
        return;
    struct Applied {
        Apply apply;
        void *target;
        bool value;
    };
    // Taken out under the lock, applied outside it: applying may run FLTK code of any length.
    std::vector<Applied> applied;
    {
        const std::lock_guard lock(pendingLock);
        for (HandedOverState *state = pendingStates; state != nullptr;) {
            HandedOverState *next = state->next_;
            applied.push_back({state->apply_, state->target_, state->value_});
            state->pending_ = false;
            state->next_ = nullptr;
            state = next;
        }
        pendingStates = nullptr;
        anyPending.store(false, std::memory_order_relaxed);
    }
    // Oldest first.
    for (auto it = applied.rbegin(); it != applied.rend(); ++it)
        it->apply(it->target, it->value);
}
