// How much a full counting run costs over the bare minimum: the same 4,000,001 texts sent as
// ImageText8 requests over one XCB connection, with no layer in between. Runs the program's own
// window and CountProc, on the GUI thread and on a worker, side by side with the bare loop, in
// alternating rounds on the same display; prints the median of each and the ratios.
#include "Application.h"
#include "GuiThread.h"
#include "Threads.h"
#include "Unit1.h"

#include <FL/Fl.H>
#include <xcb/xcb.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The floor: one connection, one GC with the "fixed" font, every number one request.
double BareLoop(xcb_window_t window) {
    const auto start = Clock::now();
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
    return Seconds(Clock::now() - start);
}

double GuiThreadRun() {
    const auto start = Clock::now();
    CountProc(nullptr);
    return Seconds(Clock::now() - start);
}

double WorkerRun() {
    const auto start = Clock::now();
    const HANDLE worker = CreateThread(nullptr, 0, CountProc, nullptr, 0, &ThreadId);
    if (worker == 0) {
        std::fprintf(stderr, "no worker\n");
        std::exit(1); // NOLINT(concurrency-mt-unsafe): no worker runs
    }
    while (LiveWorkerCount() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Seconds(Clock::now() - start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

    std::vector<double> bare, gui, worker;
    for (int round = 0; round < rounds; ++round) {
        bare.push_back(BareLoop(Form1->Handle));
        gui.push_back(GuiThreadRun());
        worker.push_back(WorkerRun());
        std::printf("round %d: bare %.3f s, GUI thread %.3f s, worker %.3f s\n", round + 1,
                    bare.back(), gui.back(), worker.back());
    }
    const double b = Median(bare), g = Median(gui), w = Median(worker);
    std::printf("median of %d rounds: bare %.3f s, GUI thread %.3f s (%.3fx), worker %.3f s "
                "(%.3fx)\n",
                rounds, b, g, g / b, w, w / b);
    return 0;
}
