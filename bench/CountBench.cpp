// How much a full counting run costs over the bare minimum: the same 4,000,001 texts sent as
// ImageText8 requests over one XCB connection, with no layer in between. Runs the program's own
// window and CountProc, on the GUI thread and on a worker, side by side with the bare loop, in
// alternating rounds on the same display; prints the median of each and the ratios.
#include "Application.h"
#include "GuiThread.h"
#include "Statistics.h"
#include "Threads.h"
#include "Unit1.h"

#include <FL/Fl.H>
#include <unistd.h>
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

// The processor time the X server has used so far, when THREADDEMO_SERVER_PID names it.
std::optional<double> ServerSeconds() {
    static const char *pid = std::getenv("THREADDEMO_SERVER_PID"); // NOLINT(concurrency-mt-unsafe)
    if (pid == nullptr)
        return std::nullopt;
    std::ifstream stat(std::string("/proc/") + pid + "/stat");
    std::string field;
    long long ticks = 0;
    // utime and stime are the 14th and 15th fields; the 2nd, the name, has no spaces for Xvfb.
    for (int i = 1; i <= 15 && stat >> field; ++i)
        if (i >= 14)
            ticks += std::atoll(field.c_str());
    return stat ? std::optional<double>(static_cast<double>(ticks) / sysconf(_SC_CLK_TCK))
                : std::nullopt;
}

// A run's wall time, and the share of it the server was busy (-1 when unknown).
struct Timing {
    double seconds;
    double serverBusy;
};

Timing Timed(void (*run)()) {
    const auto server = ServerSeconds();
    const auto start = Clock::now();
    run();
    const double seconds = Seconds(Clock::now() - start);
    const auto serverAfter = ServerSeconds();
    return {seconds, server && serverAfter ? (*serverAfter - *server) / seconds : -1};
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    Fl::lock();
    AcceptHandOvers();
    for (int i = 0; i < 50; ++i)
        Fl::wait(0.01);

    // Each round runs the three one after the other, the bare loop first and last alternately, and
    // each run is set against the bare loop of its own round: the machine's speed drifts over a
    // minute far more than within a round. With THREADDEMO_SERVER_PID set to the X server's
    // process, each run also says how busy the server was: where the server idles, the client
    // keeps it waiting.
    static xcb_window_t window = Form1->Handle;
    auto bareLoop = [] { BareLoop(window); };
    std::vector<double> bare, gui, worker, guiRatio, workerRatio, busy[3];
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
        std::printf("round %d: bare %.3f s, GUI thread %.3f s (%.3fx), worker %.3f s (%.3fx)",
                    round + 1, b.seconds, g.seconds, g.seconds / b.seconds, w.seconds,
                    w.seconds / b.seconds);
        if (b.serverBusy >= 0)
            std::printf("; server busy %.0f%%, %.0f%%, %.0f%%", 100 * b.serverBusy,
                        100 * g.serverBusy, 100 * w.serverBusy);
        std::printf("\n");
    }
    const auto [gLow, gHigh] = Spread(guiRatio);
    const auto [wLow, wHigh] = Spread(workerRatio);
    std::printf("median of %d rounds: bare %.3f s, GUI thread %.3f s, worker %.3f s\n", rounds,
                Median(bare), Median(gui), Median(worker));
    std::printf("ratio to the bare loop of the same round, median (lowest to highest): "
                "GUI thread %.3fx (%.3f to %.3f), worker %.3fx (%.3f to %.3f)\n",
                Median(guiRatio), gLow, gHigh, Median(workerRatio), wLow, wHigh);
    if (busy[0].front() >= 0)
        std::printf("server busy, median: bare %.0f%%, GUI thread %.0f%%, worker %.0f%%\n",
                    100 * Median(busy[0]), 100 * Median(busy[1]), 100 * Median(busy[2]));
    return 0;
}
