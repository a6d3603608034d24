// Waiting for something to happen on screen or in a process: polling, since the harness sees the
// program from outside and gets no notice of anything.
#pragma once

#include <chrono>
#include <functional>

namespace xharness {

using namespace std::chrono_literals;

// Polls `predicate` until it returns true or `timeout` has passed; it is always evaluated at
// least once, and once more at the deadline.
bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = 20ms);

} // namespace xharness
