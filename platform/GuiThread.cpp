#include "GuiThread.h"

#include "DrawingContext.h"

#include <FL/Fl.H>

#include <chrono>
#include <thread>

namespace {
std::thread::id guiThread;

// The GUI thread's queue of tasks is bounded; a full queue is retried for this long.
constexpr auto QueueFullPatience = std::chrono::seconds(1);
} // namespace

void MarkGuiThread() {
    guiThread = std::this_thread::get_id();
}

void StartGuiThreadQueue() {
    Fl::lock();
}

bool IsGuiThread() {
    return std::this_thread::get_id() == guiThread;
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
