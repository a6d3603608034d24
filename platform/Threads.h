// Worker threads with a counted suspend.
//
// A worker never stops at an arbitrary instruction: suspension takes effect at its next safe
// point (see SafePoint), where it holds no lock and has no half-done change, so the GUI thread
// and other workers go on undisturbed while it is suspended.
#pragma once

#include "WinTypes.h"

#include <atomic>
#include <chrono>

constexpr DWORD MAXIMUM_SUSPEND_COUNT = 127;

// Starts Routine(Parameter) on a new thread at once. Returns its handle and writes its id, or
// returns 0 when no thread could be created; nothing is left behind then. Only CreationFlags 0
// is supported; the stack size is the system's default whatever StackSize says.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES Security, SIZE_T StackSize,
                    LPTHREAD_START_ROUTINE Routine, LPVOID Parameter, DWORD CreationFlags,
                    LPDWORD ThreadId);

// Adds one to the worker's suspend count and returns the count before, or (DWORD)-1 when the
// handle names no running worker. Returns once the worker has reached its safe point (or after
// a short grace period, should it be busy elsewhere).
DWORD SuspendThread(HANDLE Thread);

// Takes one off the suspend count (not below 0) and returns the count before; the worker goes
// on when the count reaches 0. Returns (DWORD)-1 when the handle names no running worker.
DWORD ResumeThread(HANDLE Thread);

namespace threads {

class Worker;

namespace detail {
extern thread_local Worker *currentWorker;
bool StopRequested(const Worker &worker);
void Park(Worker &worker, void (*beforeStop)(void *), void *context);
} // namespace detail

// A worker calls this between two pieces of work. When it is to stop (suspended, or the program
// is ending) it first calls BeforeStop(Context), so that everything it produced so far is out,
// then waits until it is resumed. On any other thread, or when nothing is asked, it returns at
// once; that check is a thread-local read and one atomic load.
inline void SafePoint(void (*BeforeStop)(void *), void *Context) {
    Worker *worker = detail::currentWorker;
    if (worker != nullptr && detail::StopRequested(*worker)) [[unlikely]]
        detail::Park(*worker, BeforeStop, Context);
}

// For the end of the program: every worker stops for good at its next safe point, and no new one
// can be created. Returns once each has stopped or ended, or when Timeout has passed.
// Returns true when all of them did.
bool StopAllWorkers(std::chrono::milliseconds Timeout);

// Workers that exist now (started and not yet ended).
int LiveWorkerCount();

} // namespace threads
