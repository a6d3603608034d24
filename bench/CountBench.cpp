// How much a full counting run costs over the bare minimum: the same 4,000,001 texts sent as
// ImageText8 requests over one XCB connection, with no layer in between. Runs the program's own
// window and CountProc, on the GUI thread and on a worker, side by side with the bare loop, in
// alternating rounds on the same display; prints the median of each and the ratios.
//
//   count_bench [ROUNDS [ROUND_TRIP_MS]] [--jitter PERCENT] [--busy CORES]
//
// ROUNDS defaults to 3. With a round trip, everything reaches $DISPLAY through a link that
// delays each way by half of it, give or take the jitter, the bare loop as well. With --busy,
// that many processors are kept busy by other processes throughout. With DBUS_SESSION_BUS_ADDRESS
// set, the window is served to screen readers as the program serves it, from its own thread.
#include "Application.h"
#include "BusyCores.h"
#include "GuiThread.h"
#include "Link.h"
#include "Options.h"
#include "Statistics.h"
#include "Threads.h"
#include "Unit1.h"
#include "accessibility/Accessibility.h"

#include <FL/Fl.H>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The floor: one connection, one GC with the "fixed" font, every number one request.
void BareLoop(xcb_window_t window) {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 5, "fixed");
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t values[] = {0, 0xFFFFFF, font};
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
    char text[16];
    for (int n = 0; n <= 4000000; ++n) {
        const auto end = std::to_chars(text, text + sizeof text, n).ptr;
        xcb_image_text_8(c, static_cast<std::uint8_t>(end - text), window, gc, 10, 21, text);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

void GuiThreadRun() {
    CountProc(nullptr);
}

void WorkerRun() {
    const HANDLE worker = CreateThread(nullptr, 0, CountProc, nullptr, 0, &ThreadId);
    if (worker == 0) {
        std::fprintf(stderr, "no worker\n");
        std::exit(1); // NOLINT(concurrency-mt-unsafe): no worker runs
    }
    while (LiveWorkerCount() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// How the X server's time has gone so far, when THREADDEMO_SERVER_PID names it: on a processor,
// and ready to run but waiting for one (its main thread's scheduler statistics). The rest it slept,
// with no request to carry out; each time it went to sleep is a voluntary switch.
struct ServerTimes {
    double running = 0;
    double waitingForProcessor = 0;
    double sleeps = 0;
};

std::optional<ServerTimes> ServerTimesNow() {
    static const char *pid = std::getenv("THREADDEMO_SERVER_PID"); // NOLINT(concurrency-mt-unsafe)
    if (pid == nullptr)
        return std::nullopt;
    std::ifstream schedstat(std::string("/proc/") + pid + "/schedstat");
    double runningNs = 0, waitingNs = 0;
    if (!(schedstat >> runningNs >> waitingNs))
        return std::nullopt;
    ServerTimes times{runningNs / 1e9, waitingNs / 1e9};
    std::ifstream status(std::string("/proc/") + pid + "/status");
    for (std::string field; status >> field;)
        if (field == "voluntary_ctxt_switches:")
            status >> times.sleeps;
    return times;
}

// A run's wall time, the shares of it the server was busy and idle, and how often it went to
// sleep per 1,000 numbers (-1 when unknown). Idle is the time it had nothing of the run's to do,
// whatever else ran on the machine: what a client that keeps the server waiting costs it.
struct Timing {
    double seconds;
    double serverBusy = -1;
    double serverIdle = -1;
    double serverSleeps = -1;
    double serverNs = -1; // the server's processor time per number, in nanoseconds
    // The benchmark's own processor time (the run, and the link when there is one) per number,
    // in nanoseconds: what it takes of the processor the server needs too.
    double clientNs = 0;
};

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The numbers of a run.
constexpr double RunNumbers = 4000001;

Timing Timed(void (*run)()) {
    const auto server = ServerTimesNow();
    const double processor = ProcessorSeconds();
    const auto start = Clock::now();
    run();
    Timing timing{Seconds(Clock::now() - start)};
    timing.clientNs = 1e9 * (ProcessorSeconds() - processor) / RunNumbers;
    if (const auto after = ServerTimesNow(); server && after) {
        const double running = after->running - server->running;
        const double waiting = after->waitingForProcessor - server->waitingForProcessor;
        timing.serverBusy = running / timing.seconds;
        timing.serverIdle = std::max(0.0, 1 - (running + waiting) / timing.seconds);
        timing.serverSleeps = 1000 * (after->sleeps - server->sleeps) / RunNumbers;
        timing.serverNs = 1e9 * running / RunNumbers;
    }
    return timing;
}

// The median of the samples, times `scale` and with its unit, then their spread: "m% (low to
// high)".
std::string Summary(const std::vector<double> &samples, double scale, int decimals,
                    const char *unit) {
    const auto [low, high] = Spread(samples);
    char text[96];
    std::snprintf(text, sizeof text, "%.*f%s (%.*f to %.*f)", decimals, scale * Median(samples),
                  unit, decimals, scale * low, decimals, scale * high);
    return text;
}

} // namespace

int main(int argc, char **argv) {
    const BenchOptions options = ParseBenchOptions(argc, argv, 3);
    const int rounds = options.count;
    const BusyCores busyCores(options.busy);
    const auto link = LinkFor(options);
    if (link)
        setenv("DISPLAY", link->displayName().c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    Application->Initialize();
    Application->CreateForm(Form1);
    Fl::lock();
    AcceptHandOvers();
    StartAccessibility(*Form1, "count_bench");
    Form1->Show();
    for (int i = 0; i < 50; ++i)
        Fl::wait(0.01);

    // Each round runs the three one after the other, the bare loop first and last alternately, and
    // each run is set against the bare loop of its own round: the machine's speed drifts over a
    // minute far more than within a round. With THREADDEMO_SERVER_PID set to the X server's
    // process, each run also says how busy the server was: where the server idles, the client
    // keeps it waiting.
    static xcb_window_t window = Form1->Handle;
    auto bareLoop = [] { BareLoop(window); };
    std::vector<double> bare, gui, worker, guiRatio, workerRatio, busy[3], idle[3], sleeps[3],
        client[3];
    for (int round = 0; round < rounds; ++round) {
        Timing b{}, g{}, w{};
        if (round % 2 == 0) {
            b = Timed(bareLoop);
            g = Timed(GuiThreadRun);
            w = Timed(WorkerRun);
        } else {
            w = Timed(WorkerRun);
            g = Timed(GuiThreadRun);
            b = Timed(bareLoop);
        }
        bare.push_back(b.seconds);
        gui.push_back(g.seconds);
        worker.push_back(w.seconds);
        guiRatio.push_back(g.seconds / b.seconds);
        workerRatio.push_back(w.seconds / b.seconds);
        busy[0].push_back(b.serverBusy);
        busy[1].push_back(g.serverBusy);
        busy[2].push_back(w.serverBusy);
        idle[0].push_back(b.serverIdle);
        idle[1].push_back(g.serverIdle);
        idle[2].push_back(w.serverIdle);
        sleeps[0].push_back(b.serverSleeps);
        sleeps[1].push_back(g.serverSleeps);
        sleeps[2].push_back(w.serverSleeps);
        client[0].push_back(b.clientNs);
        client[1].push_back(g.clientNs);
        client[2].push_back(w.clientNs);
        std::printf("round %d: bare %.3f s, GUI thread %.3f s (%.3fx), worker %.3f s (%.3fx)",
                    round + 1, b.seconds, g.seconds, g.seconds / b.seconds, w.seconds,
                    w.seconds / b.seconds);
        if (b.serverBusy >= 0)
            std::printf("; server busy %.0f%%, %.0f%%, %.0f%%, idle %.1f%%, %.1f%%, %.1f%%",
                        100 * b.serverBusy, 100 * g.serverBusy, 100 * w.serverBusy,
                        100 * b.serverIdle, 100 * g.serverIdle, 100 * w.serverIdle);
        if (b.serverNs >= 0)
            std::printf("; server %.0f, %.0f, %.0f ns a number", b.serverNs, g.serverNs,
                        w.serverNs);
        std::printf("; client %.0f, %.0f, %.0f ns a number\n", b.clientNs, g.clientNs, w.clientNs);
        std::fflush(stdout);
    }
    StopAccessibility();
    std::printf("%s\n", options.Conditions().c_str());
    std::printf("median of %d rounds: bare %.3f s, GUI thread %.3f s, worker %.3f s\n", rounds,
                Median(bare), Median(gui), Median(worker));
    std::printf("ratio to the bare loop of the same round, median (lowest to highest): "
                "GUI thread %s, worker %s\n",
                Summary(guiRatio, 1, 3, "x").c_str(), Summary(workerRatio, 1, 3, "x").c_str());
    std::printf("client processor time per number, median (lowest to highest): bare %s, "
                "GUI thread %s, worker %s\n",
                Summary(client[0], 1, 0, " ns").c_str(), Summary(client[1], 1, 0, " ns").c_str(),
                Summary(client[2], 1, 0, " ns").c_str());
    if (busy[0].front() >= 0) {
        std::printf("server busy, median: bare %.0f%%, GUI thread %.0f%%, worker %.0f%%\n",
                    100 * Median(busy[0]), 100 * Median(busy[1]), 100 * Median(busy[2]));
        std::printf("server idle, median (lowest to highest): bare %s, GUI thread %s, worker %s\n",
                    Summary(idle[0], 100, 1, "%").c_str(), Summary(idle[1], 100, 1, "%").c_str(),
                    Summary(idle[2], 100, 1, "%").c_str());
        std::printf("server went to sleep per 1,000 numbers, median (lowest to highest): bare %s, "
                    "GUI thread %s, worker %s\n",
                    Summary(sleeps[0], 1, 1, "").c_str(), Summary(sleeps[1], 1, 1, "").c_str(),
                    Summary(sleeps[2], 1, 1, "").c_str());
    }
    return 0;
}
