// What a screen reader costs the student who uses one: a key's way from the XTEST press of Tab to
// the focus mark drawn on the next button, and a worker's whole run, from the click on
// "С потоком" to "4000000" on the screen, with Orca running and without any screen reader, in
// rounds that alternate. Prints the median and 95th percentile of the keys, and the runs' median
// with their spread, for each.
//
//   screen_reader_bench [ROUNDS] [--busy CORES]
//
// ROUNDS defaults to 5; each round presses Tab 40 times and runs a worker twice, once each way.
// Needs Orca and speech-dispatcher, as the Orca tests do.
#include "AccessibilityBus.h"
#include "BusyCores.h"
#include "Display.h"
#include "Input.h"
#include "Options.h"
#include "Orca.h"
#include "Program.h"
#include "Run.h"
#include "Statistics.h"
#include "Wait.h"

#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int TabsPerRound = 40;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Measured {
    std::vector<double> keys; // ms, press to the focus mark
    std::vector<double> runs; // ms, click to the run's end
};

// One round: the program started, with Orca or without a screen reader, Tab pressed and timed,
// and a worker's run timed.
void Round(xharness::Display &d, bool withOrca, Measured &measured) {
    std::optional<e2e::AccessibilityBus> bus;
    std::optional<e2e::Orca> orca;
    xharness::Process::Environment environment;
    if (withOrca) {
        bus.emplace();
        orca.emplace(*bus, e2e::DisplayName(d));
        environment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    }
    e2e::Program program(d, environment);
    if (orca && !orca->waitSaid(0, "Form1")) {
        std::fprintf(stderr, "Orca did not speak the window\n");
        return;
    }
    xharness::waitUntil([&] { return program.Focused(e2e::WithThread); }, 5s);
    int focused = e2e::WithThread;
    for (int i = 0; i < TabsPerRound; ++i) {
        const int next = (focused + 1) % 4;
        const auto pressed = Clock::now();
        xharness::key(d, XK_Tab);
        if (!xharness::waitUntil([&] { return program.Focused(static_cast<e2e::Button>(next)); },
                                 5s, 1ms)) {
            std::fprintf(stderr, "Tab did not move the focus\n");
            return;
        }
        measured.keys.push_back(Milliseconds(Clock::now() - pressed));
        focused = next;
        std::this_thread::sleep_for(50ms);
    }
    const auto clicked = Clock::now();
    program.Click(e2e::WithThread);
    xharness::waitUntil([&] { return program.Number() == e2e::FullCount; }, 60s, 5ms);
    measured.runs.push_back(Milliseconds(Clock::now() - clicked));
}

void Report(const char *what, Measured &m) {
    if (m.keys.empty() || m.runs.empty()) {
        std::printf("%-18s nothing measured\n", what);
        return;
    }
    const auto [fastest, slowest] = Spread(m.runs);
    std::printf("%-18s key p50 %5.1f ms, p95 %5.1f ms (%zu keys); run median %5.0f ms (%.0f to "
                "%.0f, %zu runs)\n",
                what, Median(m.keys), Percentile(m.keys, 0.95), m.keys.size(), Median(m.runs),
                fastest, slowest, m.runs.size());
}

} // namespace

int main(int argc, char **argv) {
    const BenchOptions options = ParseBenchOptions(argc, argv, 5);
    const BusyCores busyCores(options.busy);
    std::printf("%d rounds, %s\n", options.count, options.Conditions().c_str());
    xharness::Display d;
    xharness::primeInput(d);
    Measured without, with;
    for (int round = 0; round < options.count; ++round) {
        // Alternating which comes first, so that a drift of the machine's speed favours neither.
        const bool orcaFirst = round % 2 == 1;
        Round(d, orcaFirst, orcaFirst ? with : without);
        Round(d, !orcaFirst, orcaFirst ? without : with);
    }
    Report("no screen reader", without);
    Report("Orca", with);
    return 0;
}
