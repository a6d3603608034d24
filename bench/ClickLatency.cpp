// How quickly the window answers a click while a worker counts: from the XTEST press on
// "Приостановить" to the button drawn greyed on screen. Prints the median and the 95th
// percentile over the given number of clicks.
//
//   click_latency [CLICKS [ROUND_TRIP_MS]] [--jitter PERCENT] [--busy CORES]
//
// CLICKS defaults to 60. With a round trip, the program reaches $DISPLAY through a link that
// delays each way by half of it, give or take the jitter, as over ssh -X; the clicks and the
// looks at the screen are the server's own, as a person at that screen sees them. With --busy,
// that many processors are kept busy by other processes throughout.
#include "BusyCores.h"
#include "Display.h"
#include "Input.h"
#include "Link.h"
#include "Options.h"
#include "Process.h"
#include "Screen.h"
#include "Statistics.h"
#include "Wait.h"
#include "Windows.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int main(int argc, char **argv) {
    const BenchOptions options = ParseBenchOptions(argc, argv, 60);
    const int clicks = options.count;
    const BusyCores busyCores(options.busy);
    const auto link = LinkFor(options);
    xharness::Display d;
    xharness::Process program(THREADDEMO_PATH, {},
                              link
                                  ? xharness::Process::Environment{{"DISPLAY", link->displayName()}}
                                  : xharness::Process::Environment{});
    const auto w = xharness::findWindow(d, "threaddemo", 10s);
    if (w == 0) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    const xharness::Rect withThread{216, 0, 75, 25}, suspend{304, 0, 89, 25},
        resume{304, 32, 89, 25};
    auto clickOn = [&](const xharness::Rect &r) {
        xharness::click(d, w, r.x + r.width / 2, r.y + r.height / 2);
    };
    xharness::waitUntil([&] { return xharness::buttonLooksEnabled(d, w, suspend); }, 5s);

    std::vector<double> latencies;
    while (static_cast<int>(latencies.size()) < clicks) {
        // A worker must be counting: start one whenever the last has ended.
        if (xharness::buttonLooksEnabled(d, w, withThread)) {
            clickOn(withThread);
            xharness::waitUntil([&] { return !xharness::buttonLooksEnabled(d, w, withThread); }, 5s,
                                1ms);
            std::this_thread::sleep_for(20ms);
        }
        // The pointer goes onto the button first; the time runs from the press, as a person's
        // click does. The screen is looked at every millisecond, so that looking takes little
        // from the two cores the program and the server share.
        xharness::moveTo(d, w, suspend.x + suspend.width / 2, suspend.y + suspend.height / 2);
        const auto start = Clock::now();
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
        if (!xharness::waitUntil([&] { return !xharness::buttonLooksEnabled(d, w, suspend); }, 2s,
                                 1ms))
            continue;
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        clickOn(resume);
        xharness::waitUntil([&] { return xharness::buttonLooksEnabled(d, w, suspend); }, 2s, 1ms);
        std::this_thread::sleep_for(10ms);
    }
    std::printf("%s\n", options.Conditions().c_str());
    std::printf("click to greyed button over %zu clicks while a worker counts: median %.1f ms, "
                "95th percentile %.1f ms, worst %.1f ms\n",
                latencies.size(), Median(latencies), Percentile(latencies, 0.95),
                Spread(latencies).second);
    program.terminate();
    return 0;
}
