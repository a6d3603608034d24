// How long the program takes from launch to a mapped, painted window, and how much memory it
// holds: at rest after start, and after a full run on the GUI thread. Launches it the given
// number of times (default 10) on $DISPLAY and prints the median and the spread.
#include "Display.h"
#include "Input.h"
#include "Process.h"
#include "ProcessState.h"
#include "Screen.h"
#include "Statistics.h"
#include "Wait.h"
#include "Windows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const xharness::Rect WithoutThread{216, 32, 75, 25}, Resume{304, 32, 89, 25};

} // namespace

int main(int argc, char **argv) {
    const int launches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    xharness::Display d;
    std::vector<double> startups;
    std::vector<double> atRest;
    long long afterRun = -1;
    for (int launch = 0; launch < launches; ++launch) {
        const auto start = Clock::now();
        xharness::Process program(THREADDEMO_PATH, {}, {});
        xharness::Window w = 0;
        const bool up = xharness::waitUntil(
            [&] {
                if (w == 0)
                    w = xharness::findWindow(d, "threaddemo", 0ms);
                return w != 0 && xharness::buttonLooksDrawnEnabled(d, w, Resume);
            },
            10s, 1ms);
        if (!up) {
            std::fprintf(stderr, "the window did not appear\n");
            return 1;
        }
        startups.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(200ms);
        atRest.push_back(static_cast<double>(e2e::StatusBytes(program.pid(), "VmRSS")) / 1024);
        if (launch == 0) {
            xharness::click(d, w, WithoutThread.x + WithoutThread.width / 2,
                            WithoutThread.y + WithoutThread.height / 2);
            xharness::waitUntil([&] { return xharness::readNumber(d, w) == "4000000"; }, 120s,
                                50ms);
            std::this_thread::sleep_for(200ms);
            afterRun = e2e::StatusBytes(program.pid(), "VmRSS") / 1024;
        }
        program.terminate();
        // The window manager and the server forget the last window before the next one comes.
        std::this_thread::sleep_for(100ms);
    }
    const auto [fastest, slowest] = Spread(startups);
    std::printf("launch to painted window over %zu launches: median %.0f ms (%.0f to %.0f ms)\n",
                startups.size(), Median(startups), fastest, slowest);
    std::printf("resident memory: %.0f KiB at rest, %lld KiB after a full run\n", Median(atRest),
                afterRun);
    return 0;
}
