// How long a full counting run of the Windows build takes under Wine, as a person sees it: from
// the click to "4000000" on the screen with Button1 enabled (looked for every 100 ms), on a worker
// ("С потоком") and on the GUI thread ("Без потока"), in alternating rounds, each run in a program
// just started. Prints the median and the spread of each. Needs what scripts/bench-windows sets up:
// a display, a Wine prefix, THREADDEMO_WINDOWS_BUILD.
#include "Statistics.h"
#include "WineProgram.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from the click on `button` to the run's last number, with Button1 enabled.
double TimeRun(xharness::Display &display, e2e::Button button) {
    e2e::WineProgram program(display);
    const auto start = Clock::now();
    program.Click(button);
    if (!program.WaitRunEnd(std::chrono::minutes(5))) {
        std::fprintf(stderr, "a run did not end\n");
        std::exit(1); // NOLINT(concurrency-mt-unsafe): one thread
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    program.Close();
    return seconds;
}

void Report(const char *what, const std::vector<double> &seconds) {
    const auto [low, high] = Spread(seconds);
    std::printf("%-28s median %.2f s (%.2f to %.2f s) over %zu runs\n", what, Median(seconds), low,
                high, seconds.size());
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    xharness::Display display;
    std::vector<double> worker, gui;
    for (int round = 0; round < rounds; ++round) {
        const bool workerFirst = round % 2 == 0;
        for (const bool onWorker : {workerFirst, !workerFirst})
            (onWorker ? worker : gui)
                .push_back(TimeRun(display, onWorker ? e2e::WithThread : e2e::WithoutThread));
    }
    Report("on a worker (С потоком)", worker);
    Report("on the GUI thread (Без потока)", gui);
    return 0;
}
