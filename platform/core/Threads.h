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

// Starts routine(parameter) on a new thread at once. Returns its handle and writes its id, or
// returns 0 when no thread could be created; nothing is left behind then. Only creationFlags 0
// is supported; the stack size is the system's default whatever stackSize says.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);

// Adds one to the worker's suspend count and returns the count before, or (DWORD)-1 when the
// handle names no running worker. Returns once the worker has reached its safe point (or after
// a short grace period, should it be busy elsewhere).
DWORD SuspendThread(HANDLE thread);

// Takes one off the suspend count (not below 0) and returns the count before; the worker goes
// on when the count reaches 0. Returns (DWORD)-1 when the handle names no running worker.
DWORD ResumeThread(HANDLE thread);

// A worker thread's state, shared between it and the threads that steer it.
class Worker;

// For SafePoint's quick check: the worker the calling thread is, if any; whether it is asked to
// stop; and stopping it until it may go on.
extern thread_local Worker *currentWorker;
bool WorkerStopRequested(const Worker &worker);
void ParkWorker(Worker &worker, void (*beforeStop)(void *), void *context);

// A worker calls this between two pieces of work. When it is to stop (suspended, or the program
// is ending) it first calls beforeStop(context), so that everything it produced so far is out,
// then waits until it is resumed, and returns true. On any other thread, or when nothing is
// asked, it returns false at once; that check is a thread-local read and one atomic load.
inline bool SafePoint(void (*beforeStop)(void *), void *context) {
    Worker *worker = currentWorker;
    if (worker != nullptr && WorkerStopRequested(*worker)) [[unlikely]] {
        ParkWorker(*worker, beforeStop, context);
        return true;
    }
    return false;
}

// For the end of the program: every worker stops for good at its next safe point, and no new one
// can be created. Returns once each has stopped or ended, or when timeout has passed.
// Returns true when all of them did.
bool StopAllWorkers(std::chrono::milliseconds timeout);

// Workers that exist now (started and not yet ended).
int LiveWorkerCount();
