// The link a benchmark's program reaches the display through: direct, or, given a round trip in
// milliseconds, a delay line in front of $DISPLAY that delays each way by half of it.
#pragma once

#include "DelayLine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

// The round trip the argument names (0, direct, when there is none), and the line for it.
inline std::unique_ptr<xharness::DelayLine> LinkFor(double roundTripMs) {
    if (roundTripMs <= 0)
        return nullptr;
    const char *display = std::getenv("DISPLAY"); // NOLINT(concurrency-mt-unsafe): one thread
    if (display == nullptr) {
        std::fprintf(stderr, "no DISPLAY to put a link in front of\n");
        std::exit(2); // NOLINT(concurrency-mt-unsafe): one thread
    }
    return std::make_unique<xharness::DelayLine>(
        display, std::chrono::microseconds(static_cast<long long>(roundTripMs * 500)));
}
