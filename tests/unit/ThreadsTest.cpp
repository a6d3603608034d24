#include "Threads.h"
#include "DrawingContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr DWORD NoWorker = static_cast<DWORD>(-1);
// No thread: a handle is a number on some systems and a pointer on others.
constexpr HANDLE NoThread{};

// A worker that counts through safe points until told to finish, recording every number once.
struct Counter {
    std::atomic<int> next{0};
    std::atomic<bool> finish{false};
    std::atomic<int> flushedUpTo{-1}; // what had been produced at the last stop
    std::vector<int> seen;
    int limit = -1; // count to this number and end; -1: until told

    static DWORD Run(LPVOID self) {
        auto &counter = *static_cast<Counter *>(self);
        for (int n = 0; counter.limit < 0 ? !counter.finish.load() : n <= counter.limit; ++n) {
            SafePoint(
                [](void *c) {
                    auto *counter = static_cast<Counter *>(c);
                    counter->flushedUpTo.store(counter->next.load());
                },
                self);
            counter.seen.push_back(n);
            counter.next.store(n + 1);
        }
        return 0;
    }

    bool Moves(std::chrono::milliseconds within = 2s) const {
        const int before = next.load();
        const auto giveUp = std::chrono::steady_clock::now() + within;
        while (next.load() == before)
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
        return true;
    }
};

void WaitUntilEnded(int liveBefore) {
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (LiveWorkerCount() > liveBefore && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
}

} // namespace

TEST(CountedSuspend, FollowsTheSuspendCount) {
    // Each step is a call and what it returns; after it, whether the worker is counting.
    enum Call { Suspend, Resume };
    const struct {
        const char *name;
        std::vector<std::pair<Call, DWORD>> steps;
        std::vector<bool> countingAfter;
    } cases[] = {
        {"suspend, resume", {{Suspend, 0}, {Resume, 1}}, {false, true}},
        {"resume while counting does nothing", {{Resume, 0}, {Resume, 0}}, {true, true}},
        {"two suspends need two resumes",
         {{Suspend, 0}, {Suspend, 1}, {Resume, 2}, {Resume, 1}},
         {false, false, false, true}},
        {"a resume too many is ignored",
         {{Suspend, 0}, {Resume, 1}, {Resume, 0}, {Suspend, 0}, {Resume, 1}},
         {false, true, true, false, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Counter counter;
        const int live = LiveWorkerCount();
        DWORD id = 0;
        const HANDLE handle = CreateThread(nullptr, 0, Counter::Run, &counter, 0, &id);
        ASSERT_NE(handle, NoThread);
        EXPECT_NE(id, 0u);
        ASSERT_TRUE(counter.Moves());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto [call, before] = c.steps[i];
            EXPECT_EQ(call == Suspend ? SuspendThread(handle) : ResumeThread(handle), before)
                << "step " << i;
            if (c.countingAfter[i])
                EXPECT_TRUE(counter.Moves()) << "step " << i;
            else
                EXPECT_FALSE(counter.Moves(50ms)) << "step " << i;
        }
        counter.finish = true;
        WaitUntilEnded(live);
    }
}

TEST(CountedSuspend, StopsAtOnceAfterProducingAndSkipsOrRepeatsNothing) {
    // The worker counts until told to finish, so that however the machine schedules it, every
    // cycle catches it counting. Its record has room for far more than it counts meanwhile: a
    // record that grows while the machine is loaded can keep the worker from its next safe point
    // for longer than SuspendThread waits.
    Counter counter;
    counter.seen.reserve(std::size_t{1} << 26);
    const int live = LiveWorkerCount();
    const HANDLE handle = CreateThread(nullptr, 0, Counter::Run, &counter, 0, nullptr);
    ASSERT_NE(handle, NoThread);
    ASSERT_TRUE(counter.Moves());
    for (int cycle = 0; cycle < 30; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(SuspendThread(handle), 0u);
        // Suspended on return: nothing moves, and what it did was put out first.
        const int frozen = counter.next.load();
        EXPECT_EQ(counter.flushedUpTo.load(), frozen);
        std::this_thread::sleep_for(100us);
        EXPECT_EQ(counter.next.load(), frozen);
        EXPECT_EQ(ResumeThread(handle), 1u);
        ASSERT_TRUE(counter.Moves());
    }
    counter.finish = true;
    WaitUntilEnded(live);
    ASSERT_EQ(LiveWorkerCount(), live);
    const int produced = counter.next.load();
    ASSERT_EQ(counter.seen.size(), static_cast<std::size_t>(produced));
    for (int n = 0; n < produced; ++n)
        ASSERT_EQ(counter.seen[static_cast<std::size_t>(n)], n);
}

TEST(CountedSuspend, HandlesOfNoWorkerOrAnEndedOneAffectNothing) {
    EXPECT_EQ(SuspendThread(0), NoWorker);
    EXPECT_EQ(ResumeThread(0), NoWorker);
    HANDLE never = NoThread;
    std::memset(&never, 0xAD, sizeof never); // far beyond any handle given out here
    EXPECT_EQ(SuspendThread(never), NoWorker);

    Counter counter;
    counter.limit = 10;
    const int live = LiveWorkerCount();
    const HANDLE handle = CreateThread(nullptr, 0, Counter::Run, &counter, 0, nullptr);
    ASSERT_NE(handle, NoThread);
    WaitUntilEnded(live);
    EXPECT_EQ(counter.seen.size(), 11u);
    EXPECT_EQ(SuspendThread(handle), NoWorker);
    EXPECT_EQ(ResumeThread(handle), NoWorker);
}

TEST(CreateThread, GivesEachWorkerItsOwnHandleAndIdAndLeavesNothingBehind) {
    const int live = LiveWorkerCount();
    std::vector<Counter> counters(50);
    std::vector<HANDLE> handles;
    std::vector<DWORD> ids;
    for (auto &counter : counters) {
        counter.limit = 100;
        DWORD id = 0;
        handles.push_back(CreateThread(nullptr, 0, Counter::Run, &counter, 0, &id));
        ids.push_back(id);
    }
    WaitUntilEnded(live);
    EXPECT_EQ(LiveWorkerCount(), live);
    std::sort(handles.begin(), handles.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(std::count(handles.begin(), handles.end(), NoThread), 0);
    for (const auto &counter : counters)
        EXPECT_EQ(counter.seen.size(), 101u);
}

TEST(CreateThread, RefusesWhatItCannotDo) {
    Counter counter;
    DWORD id = 77;
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, &id), NoThread);
    EXPECT_EQ(CreateThread(nullptr, 0, Counter::Run, &counter, 4 /* suspended */, &id), NoThread);
    EXPECT_EQ(id, 77u);
}

// Runs last in this binary: once the program is ending, no worker is created any more.
TEST(StopAllWorkers, StopsCountingAndSuspendedWorkersForGood) {
    Counter counting, suspended;
    const HANDLE a = CreateThread(nullptr, 0, Counter::Run, &counting, 0, nullptr);
    const HANDLE b = CreateThread(nullptr, 0, Counter::Run, &suspended, 0, nullptr);
    ASSERT_TRUE(counting.Moves());
    ASSERT_TRUE(suspended.Moves());
    SuspendThread(b);
    EXPECT_TRUE(StopAllWorkers(1s));
    EXPECT_FALSE(counting.Moves(50ms));
    ResumeThread(b);
    ResumeThread(a);
    EXPECT_FALSE(suspended.Moves(50ms)); // a resume does not undo the end
    EXPECT_EQ(CreateThread(nullptr, 0, Counter::Run, &counting, 0, nullptr), NoThread);
}

TEST(CountedSuspend, AWorkerWithoutADrawingContextStopsAndGoesOn) {
    // A run whose context could not be made draws through a null one; it still stops between two
    // drawings and goes on when resumed.
    static std::atomic<int> drawn{0};
    static std::atomic<bool> finish{false};
    drawn = 0;
    finish = false;
    const int live = LiveWorkerCount();
    const HANDLE handle = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            while (!finish.load()) {
                TextOutA(nullptr, 10, 10, "1", 1);
                drawn.fetch_add(1);
            }
            return 0;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(handle, NoThread);
    while (drawn.load() == 0)
        std::this_thread::yield();
    EXPECT_EQ(SuspendThread(handle), 0u);
    const int stoppedAt = drawn.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(drawn.load(), stoppedAt);
    EXPECT_EQ(ResumeThread(handle), 1u);
    const auto giveUp = std::chrono::steady_clock::now() + 2s;
    while (drawn.load() == stoppedAt && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_GT(drawn.load(), stoppedAt);
    finish = true;
    WaitUntilEnded(live);
}
