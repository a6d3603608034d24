#include "WineProgram.h"

#include "Input.h"
#include "ProcessState.h"
#include "Run.h"
#include "RunEnd.h"
#include "Startup.h"
#include "Wait.h"
#include "Windows.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace e2e {

namespace {

std::string Environment(const char *name) {
    const char *value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): nothing sets it
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) + " is not set; run these tests with " +
                                 "scripts/test windows");
    return value;
}

bool Dark(std::uint32_t pixel) {
    return xharness::red(pixel) < 0x80 && xharness::green(pixel) < 0x80 &&
           xharness::blue(pixel) < 0x80;
}

// Where the client area, with any scroll bars, lies within the window. Wine draws the frame
// inside the window, as wide on every side, and the caption bar in a colour of its own below its
// top: the first run of rows of one colour, a few rows high, down the window's middle. The frame
// ends where the caption's top row begins; the client area starts below the caption and the line
// of the face colour that ends it.
std::optional<Rect> FindClientArea(const xharness::Image &window) {
    constexpr int CaptionRows = 8; // more than any line of the frame, fewer than the caption's
    const int middle = window.width() / 2;
    int top = 0;
    while (top < window.height() / 2) {
        const std::uint32_t colour = window.pixel(middle, top);
        int end = top + 1;
        while (end < window.height() && window.pixel(middle, end) == colour)
            ++end;
        if (end - top >= CaptionRows) {
            int frame = 0;
            while (frame < middle && window.pixel(frame, top) != colour)
                ++frame;
            const Rect client{frame, end + 1, window.width() - 2 * frame,
                              window.height() - end - 1 - frame};
            if (frame == 0 || frame == middle || client.empty())
                return std::nullopt;
            return client;
        }
        top = end;
    }
    return std::nullopt;
}

// Whether ten glyphs are all there: each differs from every other. Part of a strip, copied to the
// screen before Wine drew all of it, has some alike, blank or cut.
bool TenDistinctDigits(const xharness::DigitGlyphs &digits) {
    for (std::size_t i = 0; i < digits.glyphs.size(); ++i)
        for (std::size_t j = i + 1; j < digits.glyphs.size(); ++j)
            if (digits.glyphs[i].pixels() == digits.glyphs[j].pixels())
                return false;
    return digits.glyphs.size() == 10;
}

// The digits of the system font, learned once from digit_strip.exe. Wine copies what a program
// draws to the screen now and then, and on a busy machine a look may catch the strip half drawn:
// its digits count only from a picture that stands still and shows ten different glyphs.
const xharness::DigitGlyphs &SystemFontDigits(xharness::Display &display) {
    static const xharness::DigitGlyphs digits = [&] {
        xharness::DigitGlyphs learnt;
        xharness::startTrying("digit_strip.exe under Wine", [&] {
            xharness::Process strip("wine", {WindowsBuild() + "/digit_strip.exe"},
                                    WineEnvironment(display));
            std::optional<xharness::DigitGlyphs> seen;
            std::vector<std::uint32_t> before;
            constexpr auto timeout = 30s;
            xharness::waitUntil(
                [&] {
                    const auto windows = xharness::findWindows(display, "digit_strip.exe");
                    if (windows.empty())
                        return !strip.running();
                    const auto picture = xharness::grabClient(display, windows.front());
                    const bool still = picture.pixels() == before;
                    before = picture.pixels();
                    if (!still)
                        return false;
                    seen = xharness::learnDigits(picture, 10, 10);
                    return seen.has_value() && TenDistinctDigits(*seen);
                },
                timeout, 200ms);
            if (seen && TenDistinctDigits(*seen)) {
                learnt = *seen;
                return;
            }
            const std::string why = strip.running() && !before.empty()
                                        ? "its window showed no ten different digits within 30 s"
                                        : xharness::whyNotUp(strip, timeout);
            throw xharness::NotUp(why, strip.errors());
        });
        return learnt;
    }();
    return digits;
}

} // namespace

// The program's threads held at their number: the process in a control group of its own with
// the pids controller's limit set to the tasks it has. Undone when destroyed.
class WineProgram::ThreadLimit {
public:
    explicit ThreadLimit(pid_t pid) : pid_(pid) {
        std::error_code error;
        for (const char *root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"})
            if (std::filesystem::exists(std::string(root) + "/pids.max", error) ||
                std::filesystem::exists(std::string(root) + "/cgroup.procs", error)) {
                parent_ = root;
                break;
            }
        if (parent_.empty()) {
            why_ = "no control group file system with the pids controller";
            return;
        }
        if (parent_ == "/sys/fs/cgroup")
            Write(parent_ + "/cgroup.subtree_control", "+pids");
        group_ = parent_ + "/threaddemo-test-" + std::to_string(pid);
        std::filesystem::create_directory(group_, error);
        if (error) {
            why_ = group_ + ": " + error.message();
            group_.clear();
            return;
        }
        if (!Write(group_ + "/cgroup.procs", std::to_string(pid))) {
            why_ = "cannot move the program into " + group_;
            return;
        }
        // Wine starts and ends threads of its own for a while after the window shows: a limit
        // set while one of them lived would leave room for the worker once it ended. So the
        // limit is the count once it has stood still for a while.
        int count = ThreadCount(pid);
        for (int look = 0; look < 16; ++look) {
            std::this_thread::sleep_for(300ms);
            const int again = ThreadCount(pid);
            if (again == count)
                break;
            count = again;
        }
        if (!Write(group_ + "/pids.max", std::to_string(count)))
            why_ = "cannot limit the program's threads in " + group_;
    }
    ~ThreadLimit() {
        if (group_.empty())
            return;
        Write(parent_ + "/cgroup.procs", std::to_string(pid_));
        std::error_code error;
        std::filesystem::remove(group_, error);
    }
    ThreadLimit(const ThreadLimit &) = delete;
    ThreadLimit &operator=(const ThreadLimit &) = delete;

    bool Holds() const { return !group_.empty() && why_.empty(); }
    const std::string &Why() const { return why_; }
    // The group's tasks, its limit and how often it refused one, as the kernel has them.
    std::string Describe() const {
        return "threads " + Read("pids.current") + " of at most " + Read("pids.max") +
               ", refused: " + Read("pids.events");
    }

private:
    std::string Read(const char *file) const {
        std::ifstream in(group_ + "/" + file);
        std::string text, line;
        while (std::getline(in, line))
            text += (text.empty() ? "" : "; ") + line;
        return text.empty() ? "?" : text;
    }
    static bool Write(const std::string &file, const std::string &text) {
        std::ofstream out(file);
        out << text << std::flush;
        return static_cast<bool>(out);
    }

    pid_t pid_;
    std::string parent_;
    std::string group_;
    std::string why_;
};

WineProgram::~WineProgram() = default;

std::string WindowsBuild() {
    return Environment("THREADDEMO_WINDOWS_BUILD");
}

xharness::Process::Environment WineEnvironment(xharness::Display &display) {
    return {{"DISPLAY", DisplayName(display)},
            {"WINEPREFIX", Environment("WINEPREFIX")},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

namespace {
// Runs Wine's reg with `arguments` in the tests' prefix, twice if need be; throws when it cannot
// do its work.
void Registry(xharness::Display &display, const std::vector<std::string> &arguments) {
    std::vector<std::string> command{"reg"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    xharness::startTrying("the Wine prefix's registry (wine reg " + arguments.front() + ")", [&] {
        xharness::Process reg("wine", command, WineEnvironment(display));
        constexpr auto timeout = 30s;
        const auto status = reg.waitExit(timeout);
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            return;
        throw xharness::NotUp(xharness::whyNotUp(reg, timeout), reg.errors() + reg.output());
    });
}

constexpr const char *DesktopKey = R"(HKCU\Control Panel\Desktop)";
} // namespace

WineScreenDensity::WineScreenDensity(xharness::Display &display, int pixelsPerInch)
    : display_(display) {
    Registry(display_, {"add", DesktopKey, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                        std::to_string(pixelsPerInch), "/f"});
}

WineScreenDensity::~WineScreenDensity() {
    try {
        Registry(display_, {"delete", DesktopKey, "/v", "LogPixels", "/f"});
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot set Wine's density back: %s", e.what());
    }
}

WineProgram::WineProgram(xharness::Display &display, const WineStart &start)
    // The X class Wine gives every window of a program is the program's file name.
    : display_(display), windowClass_(start.program), process_([&] {
          // The system font's digits are learnt first, from a program that has ended before this
          // one starts. Two Wine programs that start together under different code pages or
          // densities each rewrite the prefix's font settings for their own, and one of them
          // may then find a font without its letters: the captions came out as boxes.
          SystemFontDigits(display);
          // The pointer away from where the window comes: a control under a pointer that the
          // test before left there is drawn lit (a scroll bar's arrow, for one), and would look
          // otherwise once the pointer goes.
          xharness::moveTo(display, display.root(), 0, 0);
          auto environment = WineEnvironment(display);
          for (const auto &[name, value] : start.environment)
              environment[name] = value;
          return xharness::Process("wine", {WindowsBuild() + "/" + start.program}, environment);
      }()) {
    // Drawn once the client area shows, with the last button in tab order at its place when the
    // buttons are where the layout has them.
    const bool drawn = xharness::waitUntil(
        [&] {
            for (const auto w : xharness::findWindows(display_, windowClass_))
                if (xharness::windowTitle(display_, w) == start.caption) {
                    window_ = w;
                    if (const auto client = FindClientArea(xharness::grabClient(display_, w))) {
                        client_ = *client;
                        const Rect &last = ButtonRects[Resume];
                        return !start.atLayoutDensity ||
                               xharness::buttonLooksDrawnEnabled(display_, window_,
                                                                 {client_.x + last.x,
                                                                  client_.y + last.y, last.width,
                                                                  last.height});
                    }
                }
            return false;
        },
        20s, 50ms);
    if (!drawn)
        throw std::runtime_error("the program's window did not appear; stderr: " +
                                 process_.errors());
    // Elsewhere, drawn once what shows stands still.
    if (!start.atLayoutDensity) {
        const Rect inside{0, 0, client_.width, client_.height};
        auto before = Grab(inside).pixels();
        xharness::waitUntil(
            [&] {
                std::this_thread::sleep_for(200ms);
                auto now = Grab(inside).pixels();
                const bool still = now == before;
                before = std::move(now);
                return still;
            },
            10s, 0ms);
    }
}

void WineProgram::Click(Button button) {
    const Rect &r = ButtonRects[button];
    xharness::click(display_, window_, client_.x + r.x + r.width / 2,
                    client_.y + r.y + r.height / 2);
}

xharness::Image WineProgram::Grab(Rect area) {
    return xharness::grab(display_, window_,
                          {client_.x + area.x, client_.y + area.y, area.width, area.height});
}

bool WineProgram::Enabled(Button button) {
    const Rect &r = ButtonRects[button];
    return xharness::buttonLooksEnabled(display_, window_,
                                        {client_.x + r.x, client_.y + r.y, r.width, r.height});
}

bool WineProgram::WaitEnabled(Button button, bool enabled, std::chrono::milliseconds timeout) {
    return xharness::waitUntil([&] { return Enabled(button) == enabled; }, timeout);
}

int WineProgram::FocusedButton() {
    for (int b = WithThread; b <= Resume; ++b) {
        const Rect &r = ButtonRects[static_cast<std::size_t>(b)];
        // The focus mark runs along the third row, above the caption, in every other pixel.
        const auto row = Grab({r.x + 4, r.y + 2, r.width - 8, 1});
        int dots = 0;
        for (int x = 0; x + 1 < row.width(); ++x)
            dots += Dark(row.pixel(x, 0)) && !Dark(row.pixel(x + 1, 0));
        if (dots >= r.width / 4)
            return b;
    }
    return -1;
}

long long WineProgram::Number() {
    const auto &digits = SystemFontDigits(display_);
    const auto strip = Grab({10, 10, client_.width - 10, digits.height});
    const std::string number = xharness::readNumber(strip, 0, 0, digits);
    return number.empty() ? -1 : std::stoll(number);
}

bool WineProgram::WaitNumber(const std::function<bool(long long)> &predicate,
                             std::chrono::milliseconds timeout) {
    return xharness::waitUntil([&] { return predicate(Number()); }, timeout, 5ms);
}

bool WineProgram::Changing(std::chrono::milliseconds timeout) {
    const Rect area = NumberArea;
    const auto before = Grab(area).pixels();
    return xharness::waitUntil([&] { return Grab(area).pixels() != before; }, timeout, 5ms);
}

bool WineProgram::Still(std::chrono::milliseconds period) {
    const auto before = Grab(NumberArea).pixels();
    return !xharness::waitUntil([&] { return Grab(NumberArea).pixels() != before; }, period, 5ms);
}

testing::AssertionResult WineProgram::WaitRunEnd(std::chrono::milliseconds timeout) {
    RunWatch watch;
    watch.look = [&] { return RunView{Number(), Enabled(WithThread), Enabled(Suspend)}; };
    watch.describe = [](const RunView &view) {
        return view.number >= 0 ? std::to_string(view.number) + " at (10, 10)"
                                : std::string("no number at (10, 10)");
    };
    watch.picture = [&] { return xharness::grabClient(display_, window_); };
    watch.interval = 100ms;
    return WaitForRunEnd(watch, timeout);
}

bool WineProgram::Repaints(std::chrono::milliseconds timeout) {
    return xharness::repaints(display_, window_, {client_.x + 120, client_.y + 30, 40, 20},
                              timeout);
}

std::optional<int> WineProgram::Close(std::chrono::milliseconds timeout) {
    xharness::requestClose(display_, window_);
    return process_.waitExit(timeout);
}

xharness::Window WineProgram::WaitMessageBox(std::chrono::milliseconds timeout) {
    return xharness::waitForAnotherWindow(display_, windowClass_, window_, timeout);
}

xharness::Window WineProgram::RefuseAThread() {
    // Wine takes a thread's stack from address space it reserved at start, so no limit on the
    // address space refuses one. A control group whose task limit the process has reached does.
    threadLimit_ = std::make_unique<ThreadLimit>(process_.pid());
    if (!threadLimit_->Holds()) {
        ADD_FAILURE() << "cannot limit the program's threads: " << threadLimit_->Why();
        return 0;
    }
    Click(WithThread);
    const xharness::Window box = WaitMessageBox();
    if (box == 0)
        ADD_FAILURE() << "no box: " << threadLimit_->Describe() << "; at (10, 10): " << Number();
    return box;
}

} // namespace e2e
