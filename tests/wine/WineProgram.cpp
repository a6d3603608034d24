#include "WineProgram.h"

#include "Input.h"
#include "ProcessState.h"
#include "Run.h"
#include "Wait.h"
#include "Windows.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace e2e {

namespace {

// The X class Wine gives every window of a program: the program's file name.
constexpr const char *WindowClass = "threaddemo.exe";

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

// Where the client area lies within the window: Button4's bottom-right corner is where its dark
// right edge meets its dark bottom edge, with the window's face right of it and below it.
std::optional<Rect> FindClientArea(const xharness::Image &window) {
    const Rect &last = ButtonRects[Resume];
    const int right = last.right() - 1, bottom = last.bottom() - 1;
    for (int y = bottom; y + 1 < window.height(); ++y)
        for (int x = right; x + 1 < window.width(); ++x) {
            const bool corner = Dark(window.pixel(x, y)) && !Dark(window.pixel(x + 1, y)) &&
                                !Dark(window.pixel(x, y + 1)) &&
                                Dark(window.pixel(x - last.width + 2, y)) &&
                                Dark(window.pixel(x, y - last.height + 2));
            if (corner) {
                const int left = x - right, top = y - bottom;
                // The frame is as wide on the right as on the left, and as deep at the bottom.
                return Rect{left, top, window.width() - 2 * left, window.height() - top - left};
            }
        }
    return std::nullopt;
}

// The digits of the system font, learned once from digit_strip.exe.
const xharness::DigitGlyphs &SystemFontDigits(xharness::Display &display) {
    static const xharness::DigitGlyphs digits = [&] {
        xharness::Process strip("wine", {WindowsBuild() + "/digit_strip.exe"},
                                WineEnvironment(display));
        std::optional<xharness::DigitGlyphs> learnt;
        xharness::waitUntil(
            [&] {
                const auto windows = xharness::findWindows(display, "digit_strip.exe");
                if (!windows.empty())
                    learnt = xharness::learnDigits(xharness::grabClient(display, windows.front()),
                                                   10, 10);
                return learnt.has_value();
            },
            20s, 100ms);
        if (!learnt)
            throw std::runtime_error("could not learn the system font's digits; stderr: " +
                                     strip.errors());
        return *learnt;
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
        if (!Write(group_ + "/cgroup.procs", std::to_string(pid)) ||
            !Write(group_ + "/pids.max", std::to_string(ThreadCount(pid))))
            why_ = "cannot move the program into " + group_ + " and limit it there";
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

private:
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

WineProgram::WineProgram(xharness::Display &display)
    : display_(display),
      process_("wine", {WindowsBuild() + "/threaddemo.exe"}, WineEnvironment(display)) {
    SystemFontDigits(display_);
    std::optional<Rect> client;
    const bool drawn = xharness::waitUntil(
        [&] {
            for (const auto w : xharness::findWindows(display_, WindowClass))
                if (xharness::windowTitle(display_, w) == "Form1") {
                    window_ = w;
                    client = FindClientArea(xharness::grabClient(display_, w));
                }
            return client.has_value();
        },
        20s, 50ms);
    if (!drawn)
        throw std::runtime_error("the program's window did not appear; stderr: " +
                                 process_.errors());
    client_ = *client;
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

bool WineProgram::WaitRunEnd(std::chrono::milliseconds timeout) {
    return xharness::waitUntil([&] { return Number() == FullCount && Enabled(WithThread); },
                               timeout, 100ms);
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
    return xharness::waitForAnotherWindow(display_, WindowClass, window_, timeout);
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
    return WaitMessageBox();
}

} // namespace e2e
