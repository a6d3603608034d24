// What noting a drawn text costs a drawing thread: the time of DrawnTextSlot::Drawn per number,
// with the numbers a run draws, alone and while another thread asks for the last text as often
// as a screen reader might (every 10 ms) or as fast as it can. Prints the median and the spread
// over the given number of rounds (default 5) of 4,000,001 numbers each.
//
//   drawn_text_bench [ROUNDS]
#include "DrawnText.h"
#include "Statistics.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per number for one run's worth, with `asking` reading meanwhile.
double Round(DrawnTextBoard &board, std::chrono::microseconds askEvery, bool asking) {
    DrawnTextSlot slot(board);
    slot.Open(6, 13);
    std::atomic<bool> done{false};
    std::thread reader;
    if (asking)
        reader = std::thread([&] {
            while (!done.load(std::memory_order_relaxed)) {
                const DrawnTextView view = board.Last();
                if (view.text.size() > 7)
                    std::abort();
                std::this_thread::sleep_for(askEvery);
            }
        });
    char text[16];
    const auto start = Clock::now();
    for (int n = 0; n <= 4000000; ++n) {
        const auto end = std::to_chars(text, text + sizeof text, n).ptr;
        slot.Drawn(10, 10, text, static_cast<int>(end - text));
    }
    const double perNumber =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / 4000001;
    done = true;
    if (reader.joinable())
        reader.join();
    slot.Close();
    return perNumber;
}

// The same loop without the slot: what the numbers' text costs alone. The text is made to count,
// so that the compiler cannot leave it out.
double Bare() {
    char text[16];
    const auto start = Clock::now();
    for (int n = 0; n <= 4000000; ++n) {
        const auto end = std::to_chars(text, text + sizeof text, n).ptr;
        asm volatile("" : : "r"(text), "r"(end) : "memory");
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / 4000001;
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    DrawnTextBoard board;
    std::vector<double> bare, alone, asked, hammered;
    for (int round = 0; round < rounds; ++round) {
        bare.push_back(Bare());
        alone.push_back(Round(board, {}, false));
        asked.push_back(Round(board, std::chrono::milliseconds(10), true));
        hammered.push_back(Round(board, std::chrono::microseconds(0), true));
    }
    auto print = [](const char *what, const std::vector<double> &samples) {
        const auto [low, high] = Spread(samples);
        std::printf("%s: median %.2f ns per number (%.2f to %.2f)\n", what, Median(samples), low,
                    high);
    };
    print("the numbers' text alone", bare);
    print("text and Drawn, nobody asking", alone);
    print("text and Drawn, asked every 10 ms", asked);
    print("text and Drawn, asked without pause", hammered);
    return 0;
}
