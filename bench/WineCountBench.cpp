// How long a full counting run of the Windows build takes under Wine, set against the same run
// with nothing around it: bare_win32_loop.exe, a window whose click draws the 4,000,001 numbers
// with TextOutA straight away. Each run is in a program just started and timed as a person sees
// it, from the click to "4000000" on the screen (for the program, with Button1 enabled), looked
// for every 100 ms. Every round runs the bare loop, the program on a worker ("С потоком") and on
// the GUI thread ("Без потока"), the bare loop first in one round and last in the next, and each of
// the program's runs is reported as a ratio to the bare loop of its round: the machine's speed
// drifts from minute to minute, and only runs of the same minutes compare. Needs what
// scripts/bench-windows sets up: a display, a Wine prefix, THREADDEMO_WINDOWS_BUILD.
#include "Input.h"
#include "Run.h"
#include "Statistics.h"
#include "WineProgram.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Longest = std::chrono::minutes(5);

[[noreturn]] void Fail(const std::string &why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1); // NOLINT(concurrency-mt-unsafe): one thread
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds from the click on `button` to the run's last number, with Button1 enabled.
double TimeProgram(xharness::Display &display, e2e::Button button) {
    e2e::WineProgram program(display);
    const auto start = Clock::now();
    program.Click(button);
    if (const auto ended = program.WaitRunEnd(Longest); !ended)
        Fail(std::string("a run of the program did not end: ") + ended.message());
    const double seconds = SecondsSince(start);
    program.Close();
    return seconds;
}

// Seconds from the click in the bare loop's window to its last number.
double TimeBareLoop(xharness::Display &display) {
    e2e::WineStart bareLoop;
    bareLoop.atLayoutDensity = false;
    bareLoop.program = "bare_win32_loop.exe";
    bareLoop.caption = "Bare loop";
    e2e::WineProgram bare(display, bareLoop);
    const auto start = Clock::now();
    xharness::click(display, bare.window(), bare.client().x + bare.client().width / 2,
                    bare.client().y + bare.client().height / 2);
    if (!bare.WaitNumber([](long long n) { return n == e2e::FullCount; }, Longest))
        Fail("the bare loop's run did not end");
    const double seconds = SecondsSince(start);
    bare.Close();
    return seconds;
}

void Report(const char *what, const std::vector<double> &ratios) {
    const auto [low, high] = Spread(ratios);
    std::printf("%-34s median %.2fx (%.2fx to %.2fx) over %zu rounds\n", what, Median(ratios), low,
                high, ratios.size());
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    xharness::Display display;
    std::vector<double> bare, worker, gui;
    for (int round = 0; round < rounds; ++round) {
        const bool bareFirst = round % 2 == 0;
        double bareSeconds = 0, workerSeconds = 0, guiSeconds = 0;
        if (bareFirst)
            bareSeconds = TimeBareLoop(display);
        workerSeconds = TimeProgram(display, e2e::WithThread);
        guiSeconds = TimeProgram(display, e2e::WithoutThread);
        if (!bareFirst)
            bareSeconds = TimeBareLoop(display);
        std::printf(
            "round %d: bare loop %.2f s, worker %.2f s (%.2fx), GUI thread %.2f s (%.2fx)\n",
            round + 1, bareSeconds, workerSeconds, workerSeconds / bareSeconds, guiSeconds,
            guiSeconds / bareSeconds);
        std::fflush(stdout);
        bare.push_back(bareSeconds);
        worker.push_back(workerSeconds / bareSeconds);
        gui.push_back(guiSeconds / bareSeconds);
    }
    const auto [low, high] = Spread(bare);
    std::printf("%-34s median %.2f s (%.2f to %.2f s) over %zu rounds\n", "bare Win32 loop",
                Median(bare), low, high, bare.size());
    Report("on a worker (С потоком) / bare", worker);
    Report("on the GUI thread (Без потока) / bare", gui);
    return 0;
}
