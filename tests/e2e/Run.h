// What a run draws: the numbers 0, 1, ... FullCount, each over the one before, at (10, 10) of the
// window.
#pragma once

namespace e2e {

constexpr int FullCount = 4000000;

// A number that a run draws before its last: the run is under way.
constexpr bool MidRun(long long number) {
    return number >= 0 && number < FullCount;
}

} // namespace e2e
