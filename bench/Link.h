// The link a benchmark's program reaches the display through: direct, or, given a round trip in
// milliseconds, a delay line in front of $DISPLAY that delays each way by half of it, give or
// take the jitter.
#pragma once

#include "DelayLine.h"
#include "Options.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

// The line for the round trip the options name (none, direct, when there is none).
inline std::unique_ptr<xharness::DelayLine> LinkFor(const BenchOptions &options) {
    if (options.roundTripMs <= 0)
        return nullptr;
    const char *display = std::getenv("DISPLAY"); // NOLINT(concurrency-mt-unsafe): one thread
    if (display == nullptr) {
        std::fprintf(stderr, "no DISPLAY to put a link in front of\n");
        std::exit(2); // NOLINT(concurrency-mt-unsafe): one thread
    }
    return std::make_unique<xharness::DelayLine>(
        display, std::chrono::microseconds(static_cast<long long>(options.roundTripMs * 500)),
        options.jitter);
}
