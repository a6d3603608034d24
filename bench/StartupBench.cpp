// How long the program takes from launch to a mapped, painted window, and how much memory it
// holds: at rest after start, and after a full run on the GUI thread. Each program is launched
// the given number of times (default 10) on $DISPLAY, in turn, each time with no session bus and
// with one that has the accessibility bus and its registry on it, as a desktop does (started
// here, with no screen reader listening); prints the median and the spread of each.
//
//   startup_bench [LAUNCHES [PROGRAM...]]
//
// The programs default to this build's; give an older build's as well to compare the two in one
// run.
#include "AccessibilityBus.h"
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

struct Samples {
    std::vector<double> startups; // ms
    std::vector<double> atRest;   // KiB
    double afterRun = -1;         // KiB, after the first launch's run
};

// Launches the program once and measures it; false when its window does not come.
bool Launch(xharness::Display &d, const std::string &program, const std::string &bus, bool withRun,
            Samples &samples) {
    const auto start = Clock::now();
    xharness::Process process(program, {}, {{"DBUS_SESSION_BUS_ADDRESS", bus}});
    xharness::Window w = 0;
    const bool up = xharness::waitUntil(
        [&] {
            if (w == 0)
                w = xharness::findWindow(d, "threaddemo", 0ms);
            return w != 0 && xharness::buttonLooksDrawnEnabled(d, w, Resume);
        },
        10s, 1ms);
    if (!up)
        return false;
    samples.startups.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // Time for the accessibility thread to come onto the bus and register.
    std::this_thread::sleep_for(300ms);
    samples.atRest.push_back(static_cast<double>(e2e::StatusBytes(process.pid(), "VmRSS")) / 1024);
    if (withRun) {
        xharness::click(d, w, WithoutThread.x + WithoutThread.width / 2,
                        WithoutThread.y + WithoutThread.height / 2);
        xharness::waitUntil([&] { return xharness::readNumber(d, w) == "4000000"; }, 120s, 50ms);
        std::this_thread::sleep_for(200ms);
        samples.afterRun = static_cast<double>(e2e::StatusBytes(process.pid(), "VmRSS")) / 1024;
    }
    process.terminate();
    // The window manager and the server forget the last window before the next one comes.
    std::this_thread::sleep_for(100ms);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const int launches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::vector<std::string> programs(argv + std::min(argc, 2), argv + argc);
    if (programs.empty())
        programs.emplace_back(THREADDEMO_PATH);
    xharness::Display d;
    const e2e::AccessibilityBus bus;
    const std::vector<std::pair<const char *, std::string>> buses = {
        {"no session bus", ""}, {"accessibility bus", bus.address()}};
    std::vector<Samples> samples(programs.size() * buses.size());
    for (int launch = 0; launch < launches; ++launch) {
        // The order turns each launch, so that the machine's drift falls on all alike.
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(launch)) % samples.size();
            if (!Launch(d, programs[i / buses.size()], buses[i % buses.size()].second, launch == 0,
                        samples[i])) {
                std::fprintf(stderr, "the window of %s did not appear\n",
                             programs[i / buses.size()].c_str());
                return 1;
            }
        }
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Samples &s = samples[i];
        const auto [fastest, slowest] = Spread(s.startups);
        const auto [least, most] = Spread(s.atRest);
        std::printf("%s, %s:\n  launch to painted window over %zu launches: median %.0f ms (%.0f "
                    "to %.0f ms)\n  resident memory: median %.0f KiB (%.0f to %.0f) at rest, %.0f "
                    "KiB after a full run\n",
                    programs[i / buses.size()].c_str(), buses[i % buses.size()].first,
                    s.startups.size(), Median(s.startups), fastest, slowest, Median(s.atRest),
                    least, most, s.afterRun);
    }
    return 0;
}
