// The program under test, started on the test display, with the ways a person uses it.
#pragma once

#include "Display.h"
#include "Process.h"
#include "Screen.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using xharness::Rect;

// Button1 to Button4, by what they do.
enum Button { WithThread, WithoutThread, Suspend, Resume };
// Their places in the client area at 96 dpi, as the program's stored layout gives them.
extern const std::array<Rect, 4> ButtonRects;

// The window's stored outer rectangle, frame included.
constexpr Rect StoredPlace{402, 345, 406, 96};

// Where the last number of a run is drawn: seven digits of the "fixed" font at (10, 10).
constexpr Rect NumberArea{10, 10, 7 * 6, 13};

// The sanitizers the program and the tests are built with ("address,undefined", "thread" or "").
constexpr std::string_view Sanitizers = SANITIZERS;
constexpr bool BuiltWith(std::string_view sanitizer) {
    return Sanitizers.find(sanitizer) != std::string_view::npos;
}

// How soon a program that is closed has ended: at once, but a sanitizer's look through the
// memory as the process ends takes seconds on a loaded machine.
constexpr std::chrono::milliseconds EndsAtOnce = Sanitizers.empty() ? 2s : 10s;

class Program {
public:
    // Where what the program drew is read: on the screen, as a person sees it, or in the window's
    // own contents, which a compositor may be late to show on the screen.
    enum class Source { Screen, WindowContents };

    // Starts the program on `display` (default: $DISPLAY) and waits for its window. It gets no
    // session bus, so no screen reader sees it, unless `env` gives it DBUS_SESSION_BUS_ADDRESS.
    explicit Program(xharness::Display &display, const xharness::Process::Environment &env = {});
    // Starts it under `launcher`, a command with its options (valgrind, say), which may take up
    // to `startTimeout` to bring the window up.
    Program(xharness::Display &display, const std::vector<std::string> &launcher,
            std::chrono::milliseconds startTimeout);
    // Fails the test when the program reported a sanitizer finding, however the test ended.
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    xharness::Display &display() { return display_; }
    xharness::Window window() const { return window_; }
    xharness::Process &process() { return process_; }

    void Click(Button button);
    // Clicks `first`, and `second` `apart` after it, with no wait for the screen in between.
    void ClickInTurn(Button first, Button second, std::chrono::milliseconds apart);
    // Clicks "С потоком" and waits until the new worker counts.
    void StartWorker();
    // Starts a worker and suspends it: it keeps Button1 disabled, and draws nothing, until it is
    // resumed.
    void HoldWorker();
    bool Enabled(Button button);
    // Waits until the button shows the given state.
    bool WaitEnabled(Button button, bool enabled, std::chrono::milliseconds timeout = 5s);

    // The number at (10, 10), or -1 when none is there.
    long long Number(Source source = Source::Screen);
    // Waits until the number on screen satisfies `predicate`.
    bool WaitNumber(const std::function<bool(long long)> &predicate,
                    std::chrono::milliseconds timeout);
    // Waits until the number on screen changes to another one: something counts.
    bool Counting(std::chrono::milliseconds timeout = 2s);
    // Waits until two reads of the number 200 ms apart are equal, and returns it (-2 when it
    // keeps changing).
    long long Frozen();
    // Waits for the runs under way to end, and says whether they ended as a whole run does:
    // "4000000" at (10, 10) and Button1 enabled; an end that is wrong, or a worker that stalls,
    // fails as soon as it shows (WaitForRunEnd), and `timeout` bounds only a run that never ends.
    testing::AssertionResult WaitRunEnd(std::chrono::milliseconds timeout = 120s,
                                        Source source = Source::Screen);

    // Closes the window as a window manager does and returns the exit status.
    std::optional<int> Close(std::chrono::milliseconds timeout = 10s);

    // Waits for another top-level window of the program, a message box; 0 when none comes.
    xharness::Window WaitMessageBox(std::chrono::milliseconds timeout = 5s);
    // Leaves the program no room for another thread's stack; false when the limit cannot be set.
    bool LeaveNoRoomForAThread();
    // Leaves the program no room for another thread's stack, clicks "С потоком" and returns the
    // message box that says so (0 when none comes).
    xharness::Window RefuseAThread();

    // The button shows the focus mark: a dotted line just inside its frame.
    bool Focused(Button button);
    // Which button shows the focus mark, or -1 when none does.
    int FocusedButton();

    // Covers an empty part of the client area with a black window of ours, takes it away again,
    // and says whether the program repaints what was covered within `timeout`.
    bool Repaints(std::chrono::milliseconds timeout = 2s, Rect area = {120, 30, 40, 20});

private:
    void WaitForWindow(std::chrono::milliseconds timeout);
    // `number`, read at (10, 10), in words; when none is there, says where one is drawn nearby.
    std::string DescribeNumber(long long number, Source source);

    xharness::Display &display_;
    xharness::Process process_;
    xharness::Window window_ = 0;
};

// For tests that start from the program just started on the shared display, its window drawn.
class StartedProgram : public testing::Test {
protected:
    xharness::Display d;
    Program program{d};
};

// A picture in tests/e2e/expected, kept as a binary PPM; empty when it cannot be read.
xharness::Image ExpectedImage(const std::string &name);
// A picture of what FLTK draws, in tests/e2e/expected, as FLTK of the series the program is built
// with draws it: "client" is client-fltk1.3.ppm or client-fltk1.4.ppm. FLTK 1.3 draws text with
// Xft, and 1.4 with cairo and pango, which place and smooth the same font's letters a little
// differently; anything else they draw alike.
xharness::Image ExpectedFltkImage(const std::string &name);
// The client area as it looks right after start at 96 dpi.
inline xharness::Image ExpectedClientArea() {
    return ExpectedFltkImage("client");
}
// Two pictures of the same size that differ noticeably in no more than one pixel in 50: text
// anti-aliasing may differ a little between font renderers.
bool LooksAlike(const xharness::Image &actual, const xharness::Image &expected);
// Inside a button's frame, where its caption is drawn.
inline Rect CaptionArea(const Rect &button) {
    return {button.x + 4, button.y + 4, button.width - 8, button.height - 8};
}
// The four captions in `actual` look like those in `expected`, both grabs of the client area
// from its top-left corner: anti-aliasing may differ a little between font renderers, so up to
// one pixel in 50 may differ noticeably.
bool CaptionsMatch(const xharness::Image &actual, const xharness::Image &expected);

// The executable under test.
std::string ProgramPath();

// The display a program started for `display` connects to: its name, or $DISPLAY for the
// default display.
std::string DisplayName(const xharness::Display &display);

// A wait status in words: "exit code 1", "killed by SIGPIPE", "still running" for none.
std::string DescribeStatus(std::optional<int> status);

// Checks that a finished program exited with 0 and wrote nothing.
void ExpectCleanExit(xharness::Process &process, std::optional<int> status);

} // namespace e2e
