/*
 * Runs the demo program as a child process on an X display, sends it clicks, and judges it from
 * outside by its pixels, its stderr and its limits. Button rectangles come from the form's layout
 * file at startup and serve for clicking, for reading a button's state and for comparing captions.
 * A constructor starts the process and returns only once the window is found and drawn, because
 * the later methods work on the window it stored. Waits are built by polling such pixel readings
 * until they satisfy a condition. The free functions at the end compare pictures with stored ones
 * and put an exit status into words.
 */
#include "Program.h"

#include "Input.h"
#include "LayoutParser.h"
#include "ProcessState.h"
#include "Run.h"
#include "RunEnd.h"
#include "Screen.h"
#include "Wait.h"
#include "Windows.h"

#include <FL/Enumerations.H>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace e2e {

std::string ProgramPath() {
    return THREADDEMO_PATH;
}

namespace {
// Button index b is looked up as "Button" followed by b + 1, so the enum's order must follow the
// numbering in the layout.
std::array<Rect, 4> ReadButtonRects() {
    std::ifstream in(UNIT1_DFM, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const LayoutObject form = ParseLayout(text, UNIT1_DFM);
    std::array<Rect, 4> rects;
    for (int b = WithThread; b <= Resume; ++b) {
        const std::string name = "Button" + std::to_string(b + 1);
        const auto object = std::find_if(form.children.begin(), form.children.end(),
                                         [&](const LayoutObject &o) { return o.name == name; });
        if (object == form.children.end())
            throw std::runtime_error(name + " is not in " UNIT1_DFM);
        std::map<std::string, int> values;
        for (const LayoutProperty &property : object->properties)
            values[property.name] = static_cast<int>(property.value.integer);
        // The map gives 0 for a property the layout does not list, so only a missing button
        // throws, not a missing coordinate.
        rects[static_cast<std::size_t>(b)] = {values["Left"], values["Top"], values["Width"],
                                              values["Height"]};
    }
    return rects;
}
} // namespace

// Filled during static initialisation: a layout that lacks a button ends the test binary before
// any test runs, and other static initialisers cannot count on these values.
const std::array<Rect, 4> ButtonRects = ReadButtonRects();

std::string DisplayName(const xharness::Display &display) {
    if (!display.name().empty())
        return display.name();
    const char *name = std::getenv("DISPLAY"); // NOLINT(concurrency-mt-unsafe): nothing sets it
    return name != nullptr ? name : "";
}

Program::Program(xharness::Display &display, const xharness::Process::Environment &env)
    : display_(display), process_([&] {
          // A copy, since the caller's environment is const. The emplace calls below add a
          // variable only when its name is absent, so a DISPLAY or bus address passed by the test
          // wins over the defaults.
          auto environment = env;
          environment.emplace("DISPLAY", DisplayName(display));
          // No screen reader of the desktop the tests run in sees the program, unless a test
          // gives it a bus.
          environment.emplace("DBUS_SESSION_BUS_ADDRESS", "");
          return xharness::Process(ProgramPath(), {}, environment);
      }()) {
    WaitForWindow(10s);
}

// The launcher's first element is the executable and the rest its arguments, with the program's
// path appended last. It must hold at least one element, since front() and begin() + 1 are taken
// unchecked.
Program::Program(xharness::Display &display, const std::vector<std::string> &launcher,
                 std::chrono::milliseconds startTimeout)
    : display_(display), process_([&] {
          std::vector<std::string> args(launcher.begin() + 1, launcher.end());
          args.push_back(ProgramPath());
          return xharness::Process(
              launcher.front(), args,
              {{"DISPLAY", DisplayName(display)}, {"DBUS_SESSION_BUS_ADDRESS", ""}});
      }()) {
    WaitForWindow(startTimeout);
}

// Drawing has its own time on top of the search for the window: half the timeout but at least 5 s,
// so 10 s gives 5 s more and 30 s gives 15 s more.
void Program::WaitForWindow(std::chrono::milliseconds timeout) {
    window_ = xharness::findWindow(display_, "threaddemo", timeout);
    if (window_ == 0)
        throw std::runtime_error("the program's window did not appear; stderr: " +
                                 process_.errors());
    // The window has drawn itself once its last button is on screen: a light face with a dark
    // label. Before that the window shows black, which has no light pixel at all.
    const bool drawn = xharness::waitUntil(
        [&] { return xharness::buttonLooksDrawnEnabled(display_, window_, ButtonRects[Resume]); },
        std::max<std::chrono::milliseconds>(timeout / 2, 5s));
    if (!drawn)
        throw std::runtime_error("the program's window was not drawn; stderr: " +
                                 process_.errors());
}

// Turns a sanitizer's report into a test failure even when the test's own checks passed. The break
// keeps a text that contains both markers from being reported twice.
Program::~Program() {
    const std::string errors = process_.errors();
    for (const char *report : {"Sanitizer", "runtime error:"})
        if (errors.find(report) != std::string::npos) {
            ADD_FAILURE() << "the program reported:\n" << errors;
            break;
        }
}

namespace {
// Relative to the window, with halves rounded down: a button at x 10 and 75 wide is clicked at 10
// + 37 = 47.
xharness::Point Centre(Button button) {
    const Rect &r = ButtonRects[button];
    return {r.x + r.width / 2, r.y + r.height / 2};
}
} // namespace

void Program::Click(Button button) {
    const xharness::Point centre = Centre(button);
    xharness::click(display_, window_, centre.x, centre.y);
}

void Program::ClickInTurn(Button first, Button second, std::chrono::milliseconds apart) {
    xharness::clicks(display_, window_, {Centre(first), Centre(second)}, apart);
}

void Program::StartWorker() {
    Click(WithThread);
    ASSERT_TRUE(Counting()) << "the new worker does not count";
}

void Program::HoldWorker() {
    // A fatal assertion leaves only the function it stands in, so without this wrapper a worker
    // that failed to start would still get the click on Suspend.
    ASSERT_NO_FATAL_FAILURE(StartWorker());
    Click(Suspend);
    ASSERT_TRUE(WaitEnabled(Suspend, false)) << "the click on Приостановить is not taken";
}

bool Program::Enabled(Button button) {
    return xharness::buttonLooksEnabled(display_, window_, ButtonRects[button]);
}

bool Program::WaitEnabled(Button button, bool enabled, std::chrono::milliseconds timeout) {
    return xharness::waitUntil([&] { return Enabled(button) == enabled; }, timeout);
}

// Returns -1 when no digits can be read, which keeps an absent number apart from a count of 0.
long long Program::Number(Source source) {
    const std::string digits =
        source == Source::Screen
            ? xharness::readNumber(display_, window_, NumberArea.x, NumberArea.y)
            : xharness::readNumber(display_, xharness::grabWindowContents(display_, window_),
                                   NumberArea.x, NumberArea.y);
    return digits.empty() ? -1 : std::stoll(digits);
}

bool Program::WaitNumber(const std::function<bool(long long)> &predicate,
                         std::chrono::milliseconds timeout) {
    return xharness::waitUntil([&] { return predicate(Number()); }, timeout, 5ms);
}

// Passes on the first number that differs from the one at the call. When none was shown then,
// before is -1 and any number that appears is enough.
bool Program::Counting(std::chrono::milliseconds timeout) {
    const long long before = Number();
    return WaitNumber([&](long long n) { return n != before && n >= 0; }, timeout);
}

// Takes two equal readings 200 ms apart as standing still, since a click on Suspend may take
// effect a little later. After ten unequal pairs, about 2 s, it gives -2; -1 still means that no
// number was shown, both times.
long long Program::Frozen() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const long long first = Number();
        std::this_thread::sleep_for(200ms);
        if (Number() == first)
            return first;
    }
    return -2;
}

testing::AssertionResult Program::WaitRunEnd(std::chrono::milliseconds timeout, Source source) {
    RunWatch watch;
    // The braces evaluate left to right, so the number is read before the two buttons, and the
    // three readings can come from slightly different moments. The source governs the number and
    // the picture, not the button states.
    watch.look = [&] { return RunView{Number(source), Enabled(WithThread), Enabled(Suspend)}; };
    watch.describe = [&](const RunView &view) { return DescribeNumber(view.number, source); };
    watch.picture = [&] {
        return source == Source::Screen ? xharness::grabClient(display_, window_)
                                        : xharness::grabWindowContents(display_, window_);
    };
    return WaitForRunEnd(watch, timeout);
}

std::string Program::DescribeNumber(long long number, Source source) {
    if (number >= 0)
        return std::to_string(number) + " at (10, 10)";
    // One picture serves all 49 positions tried, up to 3 pixels off each way, so a repaint during
    // the search cannot mix two states. The first hit, from the top row down, is reported.
    const xharness::Image client = source == Source::Screen
                                       ? xharness::grabClient(display_, window_)
                                       : xharness::grabWindowContents(display_, window_);
    constexpr int Near = 3;
    for (int dy = -Near; dy <= Near; ++dy)
        for (int dx = -Near; dx <= Near; ++dx) {
            const std::string digits =
                xharness::readNumber(display_, client, NumberArea.x + dx, NumberArea.y + dy);
            if (!digits.empty())
                return "no number at (10, 10), but " + digits + " at (" +
                       std::to_string(NumberArea.x + dx) + ", " +
                       std::to_string(NumberArea.y + dy) + ")";
        }
    return "no number at (10, 10)";
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its kin, or nullopt when the
// program is still running at the timeout.
std::optional<int> Program::Close(std::chrono::milliseconds timeout) {
    xharness::requestClose(display_, window_);
    return process_.waitExit(timeout);
}

xharness::Window Program::WaitMessageBox(std::chrono::milliseconds timeout) {
    return xharness::waitForAnotherWindow(display_, "threaddemo", window_, timeout);
}

bool Program::LeaveNoRoomForAThread() {
    // With 300 MiB mapped the limit becomes 305 MiB, and a new 8 MiB stack would need 308. The
    // former limit is dropped here, so the restriction stays for the rest of the process's life.
    const pid_t pid = process_.pid();
    // Room for the allocations a message box takes (ThreadSanitizer's allocator maps memory in
    // large pieces), none for a thread's stack of 8 MiB.
    return SetSoftLimit(pid, RLIMIT_AS, StatusBytes(pid, "VmSize") + 5LL * 1024 * 1024).has_value();
}

// The limit has to be in place before the click that asks for the thread. A return of 0 without a
// click means that it could not be set.
xharness::Window Program::RefuseAThread() {
    if (!LeaveNoRoomForAThread())
        return 0;
    Click(WithThread);
    return WaitMessageBox();
}

bool Program::Focused(Button button) {
    const Rect &r = ButtonRects[button];
    // The mark's top edge runs along the third row of the button, above the label.
    const auto row = xharness::grab(display_, window_, {r.x + 4, r.y + 2, r.width - 8, 1});
    int dark = 0;
    // Blue is left out of the test, so a dark blue pixel counts as dark too.
    for (const auto pixel : row.pixels())
        dark += xharness::red(pixel) < 100 && xharness::green(pixel) < 100;
    // An eighth of the width is enough, so a mark with gaps passes: a button 75 wide needs 9 dark
    // pixels of the 67 looked at.
    return dark >= r.width / 8;
}

int Program::FocusedButton() {
    for (int b = WithThread; b <= Resume; ++b)
        if (Focused(static_cast<Button>(b)))
            return b;
    return -1;
}

bool Program::Repaints(std::chrono::milliseconds timeout, Rect area) {
    return xharness::repaints(display_, window_, area, timeout);
}

xharness::Image ExpectedImage(const std::string &name) {
    std::ifstream in(std::string(EXPECTED_DIR) + "/" + name, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Takes the single whitespace byte that ends the header; left in place, it would shift each
    // colour value by one byte.
    in.get();
    xharness::Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char rgb[3];
            in.read(reinterpret_cast<char *>(rgb), 3);
            image.setPixel(x, y, xharness::rgb(rgb[0], rgb[1], rgb[2]));
        }
    // A failed open or a short read leaves the stream in a failed state, so this one check covers
    // both and gives an empty image.
    return in ? image : xharness::Image();
}

xharness::Image ExpectedFltkImage(const std::string &name) {
    return ExpectedImage(name + "-fltk" + std::to_string(FL_MAJOR_VERSION) + "." +
                         std::to_string(FL_MINOR_VERSION) + ".ppm");
}

namespace {
// Pixels of `area` that differ noticeably between the two pictures, and how many were compared;
// -1 when the area does not lie within both.
std::pair<int, int> Differing(const xharness::Image &actual, const xharness::Image &expected,
                              const Rect &area) {
    // right() and bottom() lie one past the last pixel, so an area that ends exactly at the
    // picture's edge is accepted.
    if (area.right() > std::min(actual.width(), expected.width()) ||
        area.bottom() > std::min(actual.height(), expected.height()))
        return {-1, 0};
    int differing = 0;
    for (int y = area.y; y < area.bottom(); ++y)
        for (int x = area.x; x < area.right(); ++x) {
            const auto a = actual.pixel(x, y), e = expected.pixel(x, y);
            // The channel that differs most decides: 200 against 130 in green alone gives 70 and
            // counts, while a difference of exactly 64 does not.
            const int diff = std::max({std::abs(xharness::red(a) - xharness::red(e)),
                                       std::abs(xharness::green(a) - xharness::green(e)),
                                       std::abs(xharness::blue(a) - xharness::blue(e))});
            differing += diff > 64;
        }
    return {differing, area.width * area.height};
}
} // namespace

bool CaptionsMatch(const xharness::Image &actual, const xharness::Image &expected) {
    int differing = 0, compared = 0;
    for (const Rect &button : ButtonRects) {
        const auto [d, c] = Differing(actual, expected, CaptionArea(button));
        if (d < 0)
            return false;
        differing += d;
        compared += c;
    }
    // The 2 % is taken over the captions together, so one button may use up the allowance of the
    // others: with 4000 pixels compared, 80 may differ, wherever they lie.
    return differing <= compared / 50;
}

bool LooksAlike(const xharness::Image &actual, const xharness::Image &expected) {
    // Pictures of unequal size are never alike; past this check the area fits both, so the
    // comparison covers the whole picture.
    if (actual.width() != expected.width() || actual.height() != expected.height())
        return false;
    const auto [differing, compared] =
        Differing(actual, expected, {0, 0, expected.width(), expected.height()});
    return differing >= 0 && differing <= compared / 50;
}

std::string DescribeStatus(std::optional<int> status) {
    if (!status)
        return "still running";
    // The signal case comes first because WEXITSTATUS has a meaning only for a process that exited
    // by itself.
    if (WIFSIGNALED(*status))
        return std::string("killed by SIG") + sigabbrev_np(WTERMSIG(*status)) +
               (WCOREDUMP(*status) ? " (core dumped)" : "");
    return "exit code " + std::to_string(WEXITSTATUS(*status));
}

void ExpectCleanExit(xharness::Process &process, std::optional<int> status) {
    // Fatal, because the lines below dereference the status; the other checks are not, so one
    // failure shows the exit code and both streams together.
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status)) << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(process.output(), "");
    EXPECT_EQ(process.errors(), "");
}

} // namespace e2e
