/*
 * Polls a caller's predicate on the calling thread against a steady-clock deadline.
 */
#include "Wait.h"

#include <algorithm>
#include <thread>

namespace xharness {

bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate())
            return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // The last sleep is cut to the time left: with 5 ms to go, a 20 ms interval sleeps 5 ms.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
    }
}

} // namespace xharness
