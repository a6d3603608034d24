#include "Threads.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace {
constexpr DWORD NoWorker = static_cast<DWORD>(-1);
// No thread, whether a handle is a number or a pointer.
constexpr HANDLE NoThread{}; // NOLINT(misc-misplaced-const): the constant is the handle
// How long SuspendThread waits for the worker to reach its safe point. On its way there the worker
// waits until the server has carried out what it drew, which over a slow link takes a few round
// trips, and on a loaded machine it may wait for a processor first; only a worker held up
// elsewhere, by a server that another client has grabbed, say, takes longer.
constexpr auto SuspendGrace = std::chrono::seconds(1);

// The handle numbered `number`: a thread handle is a number on some systems and a pointer on
// others.
template <class Handle> Handle NumberedHandle(std::uint32_t number) {
    if constexpr (std::is_pointer_v<Handle>)
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a made-up handle, never dereferenced
        return reinterpret_cast<Handle>(std::uintptr_t{number});
    else
        return static_cast<Handle>(number);
}
} // namespace

class Worker {
public:
    HANDLE handle = NoThread;
    DWORD id = 0;

    // Mirrors "suspendCount > 0 || ending", for the worker's cheap check.
    std::atomic<bool> stopRequested{false};

    std::mutex mutex;
    std::condition_variable changed;
    DWORD suspendCount = 0; // guarded by mutex
    bool ending = false;    // the program is ending: stop for good
    bool stopped = false;   // waiting at a safe point
    bool ended = false;     // its routine has returned

    void UpdateStopRequest() { stopRequested.store(suspendCount > 0 || ending); }
};

namespace {

// Every worker that has not yet ended, by handle. Never destroyed: a worker that is still
// winding down while the process exits may touch it.
class Registry {
public:
    static Registry &Get() {
        static Registry *const registry = new Registry;
        return *registry;
    }

    std::shared_ptr<Worker> Find(HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = workers_.find(handle);
        return it == workers_.end() ? nullptr : it->second;
    }

    // Gives the worker its handle and id; false when the program is ending.
    bool Add(const std::shared_ptr<Worker> &worker) {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        if (++lastHandle_ == 0)
            ++lastHandle_;
        worker->handle = NumberedHandle<HANDLE>(lastHandle_);
        worker->id = ++lastId_;
        workers_.emplace(worker->handle, worker);
        return true;
    }

    void Remove(HANDLE handle) {
        std::lock_guard lock(mutex_);
        workers_.erase(handle);
    }

    std::vector<std::shared_ptr<Worker>> Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        std::vector<std::shared_ptr<Worker>> all;
        all.reserve(workers_.size());
        for (auto &entry : workers_)
            all.push_back(entry.second);
        return all;
    }

    int Count() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(workers_.size());
    }

private:
    std::mutex mutex_;
    std::unordered_map<HANDLE, std::shared_ptr<Worker>> workers_;
    std::uint32_t lastHandle_ = 0;
    DWORD lastId_ = 0;
    bool closed_ = false;
};

void RunWorker(const std::shared_ptr<Worker> &worker, LPTHREAD_START_ROUTINE routine,
               LPVOID parameter) {
    currentWorker = worker.get();
    routine(parameter);
    currentWorker = nullptr;
    {
        std::lock_guard lock(worker->mutex);
        worker->ended = true;
    }
    worker->changed.notify_all();
    Registry::Get().Remove(worker->handle);
}

} // namespace

thread_local Worker *currentWorker = nullptr;

bool WorkerStopRequested(const Worker &worker) {
    return worker.stopRequested.load(std::memory_order_acquire);
}

void ParkWorker(Worker &worker, void (*beforeStop)(void *), void *context) {
    if (beforeStop != nullptr)
        beforeStop(context);
    std::unique_lock lock(worker.mutex);
    while (worker.suspendCount > 0 || worker.ending) {
        if (!worker.stopped) {
            worker.stopped = true;
            worker.changed.notify_all();
        }
        worker.changed.wait(lock);
    }
    worker.stopped = false;
}

bool StopAllWorkers(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto workers = Registry::Get().Close();
    for (const auto &worker : workers) {
        std::lock_guard lock(worker->mutex);
        worker->ending = true;
        worker->UpdateStopRequest();
    }
    bool all = true;
    for (const auto &worker : workers) {
        std::unique_lock lock(worker->mutex);
        all &= worker->changed.wait_until(lock, deadline,
                                          [&] { return worker->stopped || worker->ended; });
    }
    return all;
}

int LiveWorkerCount() {
    return Registry::Get().Count();
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (routine == nullptr || creationFlags != 0)
        return NoThread;
    std::shared_ptr<Worker> worker;
    try {
        worker = std::make_shared<Worker>();
    } catch (const std::bad_alloc &) {
        return NoThread;
    }
    auto &registry = Registry::Get();
    if (!registry.Add(worker))
        return NoThread;
    try {
        std::thread(RunWorker, worker, routine, parameter).detach();
    } catch (const std::system_error &) {
        registry.Remove(worker->handle);
        return NoThread;
    } catch (const std::bad_alloc &) {
        registry.Remove(worker->handle);
        return NoThread;
    }
    if (threadId != nullptr)
        *threadId = worker->id;
    return worker->handle;
}

DWORD SuspendThread(HANDLE thread) {
    auto worker = Registry::Get().Find(thread);
    if (!worker)
        return NoWorker;
    std::unique_lock lock(worker->mutex);
    if (worker->ended)
        return NoWorker;
    const DWORD before = worker->suspendCount;
    if (before < MAXIMUM_SUSPEND_COUNT)
        ++worker->suspendCount;
    worker->UpdateStopRequest();
    if (worker.get() != currentWorker)
        worker->changed.wait_for(lock, SuspendGrace,
                                 [&] { return worker->stopped || worker->ended; });
    return before;
}

DWORD ResumeThread(HANDLE thread) {
    auto worker = Registry::Get().Find(thread);
    if (!worker)
        return NoWorker;
    std::lock_guard lock(worker->mutex);
    if (worker->ended)
        return NoWorker;
    const DWORD before = worker->suspendCount;
    if (before > 0) {
        --worker->suspendCount;
        worker->UpdateStopRequest();
        if (worker->suspendCount == 0)
            worker->changed.notify_all();
    }
    return before;
}
