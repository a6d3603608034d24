#include "GuiThread.h"

#include "DrawingContext.h"

#include <FL/Fl.H>

#include <chrono>
#include <thread>

namespace {
// Set during static initialisation of the application object, so not a plain global.
std::thread::id &GuiThreadId() {
    static std::thread::id id;
    return id;
}

// The GUI thread's queue of tasks is bounded; a full queue is retried for this long.
constexpr auto QueueFullPatience = std::chrono::seconds(1);
} // namespace

void MarkGuiThread() {
    GuiThreadId() = std::this_thread::get_id();
}

void StartGuiThreadQueue() {
    Fl::lock();
}

bool IsGuiThread() {
    return std::this_thread::get_id() == GuiThreadId();
}

void RunOnGuiThread(void (*Task)(void *), void *Data) {
    if (IsGuiThread()) {
        Task(Data);
        return;
    }
    SyncThreadDrawing();
    const auto giveUp = std::chrono::steady_clock::now() + QueueFullPatience;
    while (Fl::awake(Task, Data) != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
