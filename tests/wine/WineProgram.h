// The program's Windows build, started under Wine on the test display, with the ways a person
// uses it. What differs from the Linux build as the harness sees it: it is started through wine
// in the tests' Wine prefix; its windows are of the X class "threaddemo.exe"; Wine draws the
// window's frame itself, inside the X window, so the client area lies at an offset found on the
// screen; the numbers are drawn in the system font, whose digits are learned from digit_strip.exe.
#pragma once

#include "Display.h"
#include "Process.h"
#include "Program.h"
#include "Screen.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace e2e {

// The Windows build's directory (threaddemo.exe, digit_strip.exe), from THREADDEMO_WINDOWS_BUILD.
std::string WindowsBuild();

// The environment a Windows program runs with here: the display, the prefix given in WINEPREFIX,
// and Wine quiet, without offers to install what the program does not need.
xharness::Process::Environment WineEnvironment(xharness::Display &display);

// How the program is started: with more in its environment (a locale, say), and on a screen at
// the layout's density, where the buttons are at the layout's places, or not. The benchmark starts
// another program of the Windows build the same way, one window with a caption of its own.
struct WineStart {
    xharness::Process::Environment environment;
    bool atLayoutDensity = true;
    std::string program = "threaddemo.exe";
    std::string caption = "Form1";
};

class WineProgram {
public:
    explicit WineProgram(xharness::Display &display, const WineStart &start = {});
    ~WineProgram();
    WineProgram(const WineProgram &) = delete;
    WineProgram &operator=(const WineProgram &) = delete;

    xharness::Display &display() { return display_; }
    xharness::Window window() const { return window_; }
    xharness::Process &process() { return process_; }
    // The client area within the X window, with any scroll bars.
    const Rect &client() const { return client_; }

    void Click(Button button);
    bool Enabled(Button button);
    bool WaitEnabled(Button button, bool enabled, std::chrono::milliseconds timeout = 5s);
    // The button shows the focus mark: a dotted line just inside its frame.
    int FocusedButton();

    // A picture of the client area, or of part of it.
    xharness::Image Grab(Rect area);
    // The number at (10, 10), or -1 when none is there (or only part of one shows yet).
    long long Number();
    bool WaitNumber(const std::function<bool(long long)> &predicate,
                    std::chrono::milliseconds timeout);
    // What shows at (10, 10) changes within `timeout`: something counts.
    bool Changing(std::chrono::milliseconds timeout = 2s);
    // What shows at (10, 10) stays the same for `period`.
    bool Still(std::chrono::milliseconds period = 300ms);
    // Waits for the runs under way to end, as a whole run does: "4000000" and WithThread enabled.
    // A wrong end, or a worker that stalls, fails as soon as it shows (WaitForRunEnd); `timeout`
    // bounds a run that goes on and never ends. A run takes Wine several times as long as X11,
    // and many times that on a busy machine.
    testing::AssertionResult WaitRunEnd(std::chrono::milliseconds timeout = 240s);
    // Covers part of the client area with a window of ours, takes it away, and says whether the
    // program repaints it within `timeout`.
    bool Repaints(std::chrono::milliseconds timeout = 2s);

    std::optional<int> Close(std::chrono::milliseconds timeout = 10s);
    xharness::Window WaitMessageBox(std::chrono::milliseconds timeout = 5s);
    // Leaves the program no room for another thread's stack, clicks "С потоком" and returns the
    // message box that says so (0 when none comes).
    xharness::Window RefuseAThread();

private:
    class ThreadLimit;

    xharness::Display &display_;
    std::string windowClass_;
    xharness::Process process_;
    xharness::Window window_ = 0;
    Rect client_;
    std::unique_ptr<ThreadLimit> threadLimit_;
};

// The density Wine gives the programs started in the prefix (LogPixels in the registry), for as
// long as this lives; Wine's own, 96, again after.
class WineScreenDensity {
public:
    WineScreenDensity(xharness::Display &display, int pixelsPerInch);
    ~WineScreenDensity();
    WineScreenDensity(const WineScreenDensity &) = delete;
    WineScreenDensity &operator=(const WineScreenDensity &) = delete;

private:
    xharness::Display &display_;
};

// For tests that start from the program just started on the shared display, its window drawn.
class StartedWineProgram : public testing::Test {
protected:
    xharness::Display d;
    WineProgram program{d};
};

} // namespace e2e
