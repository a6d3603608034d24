// The program as a screen reader finds it, from another process over AT-SPI: its window, buttons
// and count, their states and events, the buttons' actions read back from the screen, and
// answers that come while a run holds the GUI thread.
#include "AccessibilityBus.h"
#include "Input.h"
#include "Run.h"
#include "Screen.h"
#include "ScreenReading.h"
#include "Wait.h"
#include "Windows.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

namespace e2e {
namespace {

TEST_F(ScreenReading, FindsTheWindowItsButtonsInTabOrderAndTheCountWhereTheyAreDrawn) {
    EXPECT_EQ(SR::name(app.get()), "threaddemo");
    EXPECT_EQ(SR::role(app.get()), ATSPI_ROLE_APPLICATION);

    const xharness::Window window = program->window();
    EXPECT_EQ(SR::name(frame.get()), "Form1");
    EXPECT_EQ(SR::role(frame.get()), ATSPI_ROLE_FRAME);
    EXPECT_EQ(SR::extents(frame.get()), xharness::outerRect(d, window));
    EXPECT_TRUE(xharness::waitUntil([&] { return SR::has(frame.get(), ATSPI_STATE_ACTIVE); }, 5s))
        << "the frame is not active";
    for (const AtspiStateType state :
         {ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE, ATSPI_STATE_ENABLED, ATSPI_STATE_RESIZABLE})
        EXPECT_TRUE(SR::has(frame.get(), state)) << atspi_state_type_get_type() << state;

    const xharness::Rect client = xharness::clientRect(d, window);
    for (int b = WithThread; b <= Resume; ++b) {
        SCOPED_TRACE(Captions[static_cast<std::size_t>(b)]);
        AtspiAccessible *object = button(static_cast<Button>(b));
        const xharness::Rect drawn = ButtonRects[static_cast<std::size_t>(b)];
        EXPECT_EQ(SR::name(object), Captions[static_cast<std::size_t>(b)]);
        EXPECT_EQ(SR::role(object), ATSPI_ROLE_PUSH_BUTTON);
        EXPECT_EQ(SR::actions(object), std::vector<std::string>{"click"});
        EXPECT_EQ(SR::extents(object), (xharness::Rect{client.x + drawn.x, client.y + drawn.y,
                                                       drawn.width, drawn.height}));
        EXPECT_EQ(SR::extents(object, ATSPI_COORD_TYPE_WINDOW), drawn);
        const auto states = SR::states(object);
        for (const AtspiStateType state :
             {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_FOCUSABLE,
              ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE})
            EXPECT_EQ(states.count(state), 1U) << "state " << state;
        // The first in tab order has the focus, as its mark on the screen shows.
        EXPECT_EQ(states.count(ATSPI_STATE_FOCUSED), b == WithThread ? 1U : 0U);
    }
    EXPECT_EQ(program->FocusedButton(), WithThread);

    EXPECT_EQ(SR::role(count.get()), ATSPI_ROLE_STATUS_BAR);
    EXPECT_EQ(SR::text(count.get()), "");
    // Its number changes with no event for each: a client must not keep what it read.
    EXPECT_TRUE(SR::has(count.get(), ATSPI_STATE_TRANSIENT));
}

// The window tells the screen reader that it is active, and where the focus is, as soon as it
// appears: a screen reader speaks its title and the focused button.
TEST_F(ScreenReading, TheWindowIsAnnouncedWhenItAppears) {
    const auto activated = reader->waitEvent(started, EventOf("window:activate", frame.get()), 5s);
    ASSERT_TRUE(activated) << "no activation was told";
    const auto focused =
        reader->waitEvent(started, EventOf(FocusedChanged, button(WithThread), true), 5s);
    ASSERT_TRUE(focused) << "the focused button was not told";
    EXPECT_GE(focused->at, activated->at);
}

// A keyboard grab, a screen reader's own key held or a window manager's switcher, takes the keys
// for a moment: the window stays active, and the screen reader hears of no deactivation.
TEST_F(ScreenReading, AKeyboardGrabIsNoDeactivation) {
    ASSERT_TRUE(xharness::waitUntil([&] { return SR::has(frame.get(), ATSPI_STATE_ACTIVE); }, 5s));
    const std::size_t before = reader->mark();
    for (int grab = 0; grab < 3; ++grab) {
        ASSERT_EQ(XGrabKeyboard(d, d.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime),
                  GrabSuccess);
        XSync(d, False);
        std::this_thread::sleep_for(200ms);
        XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(100ms);
    }
    // A real deactivation is told, so the test would see one.
    EXPECT_FALSE(reader->waitEvent(before, EventOf("window:deactivate", frame.get()), 1s))
        << "a grab was told as a deactivation";
    EXPECT_TRUE(SR::has(frame.get(), ATSPI_STATE_ACTIVE));
    EXPECT_TRUE(SR::has(button(WithThread), ATSPI_STATE_FOCUSED));
}

// The screen reader's "click" does what a click with the mouse does, and a disabled button does
// nothing with it. (The bridge answers every action with success before it hands it to the
// button, so that an action that opens a modal box cannot hold the screen reader up: what shows
// the refusal is that nothing happens.)
TEST_F(ScreenReading, ClickActionsDoWhatClicksDoAndADisabledButtonRefusesThem) {
    const std::size_t start = reader->mark();
    Act(WithThread);
    ASSERT_TRUE(program->Counting()) << "no worker counts";
    EXPECT_TRUE(program->WaitEnabled(WithThread, false));
    ASSERT_TRUE(reader->waitEvent(start, EventOf(EnabledChanged, button(WithThread), false), 5s));
    // Refused: a second worker would go on counting once the first is suspended.
    Act(WithThread);

    Act(Suspend);
    EXPECT_TRUE(program->WaitEnabled(Suspend, false));
    const long long held = program->Frozen();
    EXPECT_TRUE(MidRun(held)) << "the worker was not suspended, or another counts: " << held;
    // Refused: a second suspend would outlast the one resume below.
    Act(Suspend);
    EXPECT_EQ(program->Frozen(), held);

    Act(Resume);
    EXPECT_TRUE(program->Counting()) << "the worker was not resumed";
    EXPECT_TRUE(program->WaitEnabled(Suspend, true));
    EXPECT_TRUE(program->WaitRunEnd());
    EXPECT_TRUE(reader->waitEvent(start, EventOf(EnabledChanged, button(WithThread), true), 5s));

    // "Без потока": the run holds the GUI thread, and is over when the action's answer has long
    // been given.
    Act(WithoutThread);
    EXPECT_TRUE(program->WaitNumber(MidRun, 5s));
    EXPECT_TRUE(program->WaitRunEnd());
}

// Button1's states over a worker's run and Button3's over a suspend, with the mouse, as events;
// and the count says that it counts, where it stands, and where it ended, and nothing between.
TEST_F(ScreenReading, ButtonsAndTheCountTellTheirChangesOverAWorkersRun) {
    const std::size_t start = reader->mark();
    ASSERT_NO_FATAL_FAILURE(program->StartWorker());
    EXPECT_TRUE(reader->waitEvent(start, EventOf(EnabledChanged, button(WithThread), false), 5s));
    EXPECT_TRUE(reader->waitEvent(start, EventOf(BusyChanged, count.get(), true), 5s));

    const std::size_t beforeSuspend = reader->mark();
    program->Click(Suspend);
    ASSERT_TRUE(program->WaitEnabled(Suspend, false));
    EXPECT_TRUE(
        reader->waitEvent(beforeSuspend, EventOf(EnabledChanged, button(Suspend), false), 5s));
    const long long held = program->Frozen();
    ASSERT_TRUE(MidRun(held));
    // The number it stands at, as an event and when asked.
    EXPECT_TRUE(reader->waitEvent(
        beforeSuspend,
        [&](const SR::Event &e) {
            return e.type == NameChanged && e.source == count.get() &&
                   e.text == std::to_string(held);
        },
        5s))
        << "no event says the count stands at " << held;
    EXPECT_EQ(SR::text(count.get()), std::to_string(held));
    EXPECT_EQ(SR::name(count.get()), std::to_string(held));
    EXPECT_FALSE(SR::has(count.get(), ATSPI_STATE_BUSY));
    // And told without a question, as a notification that shows.
    EXPECT_TRUE(reader->waitEvent(beforeSuspend, EventOf(ShowingChanged, notice.get(), true), 5s));
    EXPECT_EQ(SR::role(notice.get()), ATSPI_ROLE_NOTIFICATION);
    EXPECT_EQ(SR::name(notice.get()), std::to_string(held));

    const std::size_t beforeResume = reader->mark();
    program->Click(Resume);
    EXPECT_TRUE(
        reader->waitEvent(beforeResume, EventOf(EnabledChanged, button(Suspend), true), 5s));
    EXPECT_TRUE(reader->waitEvent(beforeResume, EventOf(BusyChanged, count.get(), true), 5s));
    ASSERT_TRUE(program->WaitRunEnd());
    EXPECT_TRUE(
        reader->waitEvent(beforeResume, EventOf(EnabledChanged, button(WithThread), true), 5s));
    EXPECT_TRUE(reader->waitEvent(
        beforeResume,
        [&](const SR::Event &e) {
            return e.type == NameChanged && e.source == count.get() &&
                   e.text == std::to_string(FullCount);
        },
        5s));
    EXPECT_TRUE(reader->waitEvent(beforeResume, EventOf(BusyChanged, count.get(), false), 5s));
    EXPECT_TRUE(reader->waitEvent(beforeResume, EventOf(ShowingChanged, notice.get(), true), 5s));
    EXPECT_EQ(SR::name(notice.get()), std::to_string(FullCount));

    // Four moments (a start, a suspend, a resume, an end) and at most two events for each: none
    // for the numbers between.
    std::size_t fromCount = 0;
    for (const SR::Event &event : reader->events(start))
        fromCount += event.source == count.get();
    EXPECT_GE(fromCount, 4U);
    EXPECT_LE(fromCount, 8U);
}

// Moments that come faster than four a second are told a quarter second apart at most, and the
// last of them is told too: a worker suspended and resumed 30 ms apart, for two seconds, is a
// moment every 30 ms, told some eight times before the run's end.
TEST_F(ScreenReading, TellsTheCountsMomentsAQuarterSecondApartAtMostAndTheLastOfThemToo) {
    ASSERT_NO_FATAL_FAILURE(program->StartWorker());
    // An event is timed as it is heard: the screen reader listens all along, while another
    // connection clicks, and the server keeps the clicks 30 ms apart.
    auto listen = [&](const std::function<bool()> &done, std::chrono::milliseconds timeout) {
        const auto giveUp = SR::Clock::now() + timeout;
        while (SR::Clock::now() < giveUp) {
            reader->pump();
            if (done())
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    // The start, told first.
    listen([] { return false; }, 500ms);
    const std::size_t before = reader->mark();
    xharness::Display clicker;
    auto centre = [](Button b) {
        const Rect &r = ButtonRects[b];
        return xharness::Point{r.x + r.width / 2, r.y + r.height / 2};
    };
    const xharness::Point suspend = centre(Suspend), resume = centre(Resume);
    bool clicked = false;
    std::thread clicking([&, w = program->window()] {
        for (int round = 0; round < 8; ++round)
            xharness::clicks(clicker, w,
                             {suspend, resume, suspend, resume, suspend, resume, suspend, resume},
                             30ms);
        clicked = true;
    });
    const bool ended = listen(
        [&] {
            for (const SR::Event &e : reader->events(before))
                if (e.source == count.get() && e.type == NameChanged &&
                    e.text == std::to_string(FullCount))
                    return true;
            return false;
        },
        120s);
    clicking.join();
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(ended) << "the run's end was not told";
    // Anything after the end would come now.
    listen([] { return false; }, 600ms);
    ASSERT_TRUE(program->WaitRunEnd());

    // The count's moments: whether it counts, and where it stands. (Its focus events are the
    // window's, which the clicks give and take.) Those of one announcement are sent together, and
    // heard together; announcements are told apart by a gap of 50 ms.
    std::vector<SR::Event> told;
    std::vector<SR::Clock::time_point> announced;
    std::string all; // in words
    const std::vector<SR::Event> heard = reader->events(before);
    for (const SR::Event &e : heard) {
        if (e.source != count.get() || (e.type != BusyChanged && e.type != NameChanged))
            continue;
        if (told.empty() || e.at - told.back().at > 50ms)
            announced.push_back(e.at);
        told.push_back(e);
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(e.at - heard[0].at);
        all += "\n  " + std::to_string(at.count()) + " ms " + e.type + " " +
               (e.type == BusyChanged ? std::to_string(e.detail1) : e.text);
    }
    // The program keeps its announcements 250 ms apart, but each is heard when the bus and a busy
    // machine hand it on, which may be a good part of that later, or sooner: so the gaps are
    // taken together, over the announcements before the run's end, where one heard late shortens
    // one gap and lengthens the next. Announced as the moments come, or 100 ms after each, they
    // would come 30 to 130 ms apart.
    ASSERT_GE(announced.size(), 4U) << "too few announcements to judge:" << all;
    const auto gaps = announced[announced.size() - 2] - announced.front();
    const auto mean = gaps / static_cast<int>(announced.size() - 2);
    EXPECT_GE(mean, 200ms) << "announced " << announced.size() - 1 << " times over "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(gaps).count()
                           << " ms:" << all;
    auto closest = SR::Clock::duration::max();
    for (std::size_t i = 1; i < announced.size(); ++i)
        closest = std::min(closest, announced[i] - announced[i - 1]);
    RecordProperty("MeanMilliseconds",
                   std::to_string(std::chrono::duration<double, std::milli>(mean).count()));
    RecordProperty("ClosestMilliseconds",
                   std::to_string(std::chrono::duration<double, std::milli>(closest).count()));
    // What was told last is how the run ended: it counts no more, and stands at its end.
    std::optional<SR::Event> lastName, lastBusy;
    for (const SR::Event &e : told)
        (e.type == NameChanged ? lastName : lastBusy) = e;
    ASSERT_TRUE(lastName && lastBusy) << all;
    EXPECT_EQ(lastName->text, std::to_string(FullCount)) << all;
    EXPECT_EQ(lastBusy->detail1, 0) << all;
    EXPECT_EQ(SR::name(count.get()), std::to_string(FullCount));
}

// Tab and Shift+Tab move the focus, as focus events; a button that disables itself hands it to
// the window, which the screen reader is told of once the button is enabled again, and Tab back
// to the button is news.
TEST_F(ScreenReading, FocusEventsFollowTabAndTheButtonThatGivesItUp) {
    ASSERT_TRUE(
        xharness::waitUntil([&] { return SR::has(button(WithThread), ATSPI_STATE_FOCUSED); }, 5s));
    struct Move {
        bool shift;
        Button to;
    };
    for (const Move move : {Move{false, WithoutThread}, Move{false, Suspend}, Move{false, Resume},
                            Move{false, WithThread}, Move{true, Resume}}) {
        SCOPED_TRACE(Captions[move.to]);
        const std::size_t before = reader->mark();
        ASSERT_TRUE(xharness::key(d, XK_Tab, move.shift));
        EXPECT_TRUE(reader->waitEvent(before, EventOf(FocusedChanged, button(move.to), true), 5s));
        EXPECT_TRUE(reader->waitEvent(before, EventOf("focus:", button(move.to)), 5s));
        EXPECT_TRUE(program->Focused(move.to));
        EXPECT_TRUE(SR::has(button(move.to), ATSPI_STATE_FOCUSED));
    }

    // Back on Button1; a click there disables it, and the window takes the focus.
    const std::size_t beforeBack = reader->mark();
    ASSERT_TRUE(xharness::key(d, XK_Tab));
    ASSERT_TRUE(
        reader->waitEvent(beforeBack, EventOf(FocusedChanged, button(WithThread), true), 5s));
    const std::size_t before = reader->mark();
    ASSERT_TRUE(xharness::key(d, XK_space));
    EXPECT_TRUE(reader->waitEvent(before, EventOf(FocusedChanged, button(WithThread), false), 5s));
    // As with GTK, the screen reader stays on the button, greyed, until it is enabled again at
    // the run's end; then it is told that the window itself has the focus, as the count having
    // it: what the window shows.
    EXPECT_TRUE(program->WaitRunEnd());
    const auto windowFocused = reader->waitEvent(before, EventOf("focus:", count.get()), 5s);
    const auto enabledAgain =
        reader->waitEvent(before, EventOf(EnabledChanged, button(WithThread), true), 5s);
    ASSERT_TRUE(windowFocused && enabledAgain)
        << "the window's focus was not told at the run's end";
    EXPECT_GE(windowFocused->at, enabledAgain->at) << "the window's focus was told before";
    const std::size_t beforeTab = reader->mark();
    ASSERT_TRUE(xharness::key(d, XK_Tab));
    EXPECT_TRUE(reader->waitEvent(beforeTab, EventOf("focus:", button(WithThread)), 5s));
}

// The frame and the buttons tell the screen reader where they are whenever that changes: the
// window dragged by its title bar, shrunk below its design size, where scroll bars show, and its
// client area scrolled by them.
struct BoundsCase {
    const char *name;
    void (*change)(xharness::Display &, xharness::Window);
    int buttonsDx, buttonsDy; // which way the buttons go on the screen (-1, 0, 1), if at all
    bool shrunkFirst;         // to 300 x 45 before the change, with both scroll bars
    bool frameMoves;          // the frame tells its new place; otherwise it tells none
};

void PrintTo(const BoundsCase &c, std::ostream *os) {
    *os << c.name;
}

constexpr int SmallWidth = 300, SmallHeight = 45;
// FLTK's scroll bars are 16 pixels across; the horizontal one's right arrow is left of the
// vertical bar, and the vertical one, too short for arrows, pages down from its bottom.
constexpr xharness::Point RightArrow{SmallWidth - 16 - 8, SmallHeight - 8};
constexpr xharness::Point BelowTheVerticalSlider{SmallWidth - 8, SmallHeight - 16 - 4};

void Drag(xharness::Display &d, xharness::Window w) {
    xharness::dragByTitleBar(d, w, 60, 40);
}
void Shrink(xharness::Display &d, xharness::Window w) {
    xharness::resize(d, w, SmallWidth, SmallHeight);
}
void ScrollRight(xharness::Display &d, xharness::Window w) {
    xharness::click(d, w, RightArrow.x, RightArrow.y);
}
void ScrollDown(xharness::Display &d, xharness::Window w) {
    xharness::click(d, w, BelowTheVerticalSlider.x, BelowTheVerticalSlider.y);
}

const BoundsCase BoundsCases[] = {
    {"DraggedByTheTitleBar", Drag, 1, 1, false, true},
    {"ShrunkBelowItsDesignSize", Shrink, 0, 0, false, true},
    {"ScrolledSideways", ScrollRight, -1, 0, true, false},
    {"ScrolledDown", ScrollDown, 0, -1, true, false},
};

class Bounds : public ScreenReading, public testing::WithParamInterface<BoundsCase> {};

int Sign(int value) {
    return (value > 0) - (value < 0);
}

TEST_P(Bounds, TheFrameAndTheButtonsTellWhereTheyAreNow) {
    const BoundsCase &c = GetParam();
    const xharness::Window w = program->window();
    if (c.shrunkFirst) {
        const std::size_t beforeShrinking = reader->mark();
        Shrink(d, w);
        ASSERT_TRUE(xharness::waitUntil(
            [&] { return xharness::clientRect(d, w).width == SmallWidth; }, 5s));
        ASSERT_TRUE(reader->waitEvent(beforeShrinking, EventOf(BoundsChanged, frame.get()), 5s))
            << "the frame's new size was not told";
        // Both scroll bars drawn.
        for (const Rect strip : {Rect{0, RightArrow.y, RightArrow.x, 1},
                                 Rect{BelowTheVerticalSlider.x, 0, 1, BelowTheVerticalSlider.y}})
            ASSERT_TRUE(xharness::waitUntil(
                [&] {
                    const auto pixels = xharness::grab(d, w, strip).pixels();
                    return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size() > 2;
                },
                5s))
                << "no scroll bar at " << strip;
    }
    std::array<xharness::Rect, 4> was;
    for (int b = WithThread; b <= Resume; ++b)
        was[static_cast<std::size_t>(b)] = SR::extents(button(static_cast<Button>(b)));
    const xharness::Rect outerWas = xharness::outerRect(d, w);

    const std::size_t before = reader->mark();
    c.change(d, w);

    if (c.frameMoves) {
        // Told at each step of a move, and last where the window stays.
        const auto told = reader->waitEvent(
            before,
            [&](const SR::Event &e) {
                return e.type == BoundsChanged && e.source == frame.get() &&
                       e.bounds == xharness::outerRect(d, w) && e.bounds != outerWas;
            },
            5s);
        EXPECT_TRUE(told) << "the frame's place " << xharness::outerRect(d, w) << " was not told";
        EXPECT_EQ(SR::extents(frame.get()), xharness::outerRect(d, w));
    }
    const xharness::Rect client = xharness::clientRect(d, w);
    for (int b = WithThread; b <= Resume; ++b) {
        SCOPED_TRACE(Captions[static_cast<std::size_t>(b)]);
        AtspiAccessible *object = button(static_cast<Button>(b));
        const xharness::Rect old = was[static_cast<std::size_t>(b)];
        if (c.buttonsDx == 0 && c.buttonsDy == 0) {
            EXPECT_EQ(SR::extents(object), old);
            continue;
        }
        const auto told = reader->waitEvent(
            before,
            [&](const SR::Event &e) {
                return e.type == BoundsChanged && e.source == object && e.bounds &&
                       *e.bounds == SR::extents(object) && *e.bounds != old;
            },
            5s);
        ASSERT_TRUE(told) << "the button's place " << SR::extents(object) << " was not told";
        EXPECT_EQ(Sign(told->bounds->x - old.x), c.buttonsDx) << *told->bounds;
        EXPECT_EQ(Sign(told->bounds->y - old.y), c.buttonsDy) << *told->bounds;
        EXPECT_EQ(told->bounds->width, old.width);
        EXPECT_EQ(told->bounds->height, old.height);
        if (!c.shrunkFirst) {
            // Unscrolled, where the layout puts it in the client area.
            const Rect drawn = ButtonRects[static_cast<std::size_t>(b)];
            EXPECT_EQ(*told->bounds, (xharness::Rect{client.x + drawn.x, client.y + drawn.y,
                                                     drawn.width, drawn.height}));
        }
    }
    if (!c.frameMoves) {
        EXPECT_FALSE(reader->waitEvent(before, EventOf(BoundsChanged, frame.get()), 500ms))
            << "the frame told a place of its own, though the window did not move";
    }
    ExpectCleanExit(program->process(), program->Close());
}

INSTANTIATE_TEST_SUITE_P(ScreenReading, Bounds, testing::ValuesIn(BoundsCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The count gives the number on the screen: after a run on the GUI thread, and while a worker is
// suspended, at the place where it is drawn.
TEST_F(ScreenReading, TheCountIsTheNumberOnTheScreen) {
    program->Click(WithoutThread);
    ASSERT_TRUE(program->WaitRunEnd());
    EXPECT_EQ(SR::text(count.get()), std::to_string(FullCount));
    EXPECT_EQ(SR::name(count.get()), std::to_string(FullCount));
    const xharness::Rect client = xharness::clientRect(d, program->window());
    EXPECT_EQ(SR::extents(count.get()),
              (xharness::Rect{client.x + NumberArea.x, client.y + NumberArea.y, NumberArea.width,
                              NumberArea.height}));

    // The worker's numbers are shorter than the run's last, whose tail stays on the screen to their
    // right: the program's own look. The count is the number last drawn.
    ASSERT_NO_FATAL_FAILURE(program->HoldWorker());
    const std::string shown = std::to_string(program->Frozen());
    const std::string text = SR::text(count.get());
    ASSERT_FALSE(text.empty());
    EXPECT_LT(std::stoll(text), FullCount);
    EXPECT_EQ(shown, text + std::to_string(FullCount).substr(text.size()))
        << "the screen shows " << shown << ", the count says " << text;
}

// While "Без потока" holds the GUI thread, the screen reader's questions are answered at once,
// within 50 ms, each with what is true then: the count's number goes on rising from answer to
// answer.
TEST_F(ScreenReading, AnswersAtOnceWhileARunHoldsTheGuiThread) {
    program->Click(WithoutThread);
    ASSERT_TRUE(program->WaitNumber(MidRun, 5s));
    std::vector<double> took; // each question's wait, in milliseconds
    std::vector<long long> numbers;
    auto timed = [&took](const auto &ask) {
        const auto asked = SR::Clock::now();
        auto answer = ask();
        took.push_back(std::chrono::duration<double, std::milli>(SR::Clock::now() - asked).count());
        return answer;
    };
    for (;;) {
        const std::string number = timed([&] { return SR::text(count.get()); });
        EXPECT_TRUE(timed([&] { return SR::has(button(WithThread), ATSPI_STATE_ENABLED); }));
        EXPECT_EQ(timed([&] { return SR::extents(button(Suspend), ATSPI_COORD_TYPE_WINDOW); }),
                  ButtonRects[Suspend]);
        ASSERT_FALSE(number.empty());
        if (std::stoll(number) == FullCount)
            break;
        numbers.push_back(std::stoll(number));
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(program->WaitRunEnd());
    // Answered during the run, and each with the number of its moment.
    EXPECT_GE(numbers.size(), 5U) << "too few answers came before the run's end";
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_TRUE(numbers.empty() || numbers.front() < numbers.back());
    std::string all;
    for (const double ms : took)
        all += std::to_string(static_cast<int>(ms)) + " ";
    RecordProperty("QueryMilliseconds", all);
    // Nearly every answer takes a millisecond or two; on a loaded machine the odd one waits for a
    // processor. A question that waited for the run would wait for seconds.
    std::vector<double> sorted = took;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LT(sorted[sorted.size() * 9 / 10], 50) << "questions waited (ms): " << all;
    EXPECT_LT(sorted.back(), 1000) << "a question waited (ms): " << all;
}

// An action made while a run holds the GUI thread waits for it, as a click does, and keeps its
// place among the clicks: made before a click, it is carried out before it, and after it, after.
struct TurnCase {
    const char *name;
    bool actionFirst; // the screen reader starts the worker and the mouse suspends it, or the
                      // other way round
};

void PrintTo(const TurnCase &c, std::ostream *os) {
    *os << c.name;
}

class TakingTurns : public ScreenReading, public testing::WithParamInterface<TurnCase> {};

TEST_P(TakingTurns, AnActionWaitsForTheRunAndKeepsItsPlaceAmongClicks) {
    program->Click(WithoutThread);
    ASSERT_TRUE(program->WaitNumber(MidRun, 5s));
    // Clicks get to the program through the window manager: time for it to pass the first on.
    if (GetParam().actionFirst) {
        Act(WithThread);
        std::this_thread::sleep_for(300ms);
        program->Click(Suspend);
    } else {
        program->Click(WithThread);
        std::this_thread::sleep_for(300ms);
        Act(Suspend);
    }
    // Nothing happens until the run is over.
    EXPECT_TRUE(MidRun(program->Number()));

    // Then the worker starts, and is suspended at once: the number stands, most often still the
    // run's last, and Button1 stays disabled. Had the suspend come first, it would have found no
    // worker, and the worker would count to its end.
    ASSERT_TRUE(program->WaitNumber([](long long n) { return n == FullCount; }, 120s));
    EXPECT_TRUE(program->WaitEnabled(Suspend, false));
    EXPECT_TRUE(program->WaitEnabled(WithThread, false));
    EXPECT_GE(program->Frozen(), 0) << "the number keeps changing: the worker was not suspended";
    EXPECT_FALSE(program->Enabled(WithThread)) << "the worker counted to its end";
    program->Click(Resume);
    EXPECT_TRUE(program->Counting()) << "no worker was held";
    EXPECT_TRUE(program->WaitRunEnd());
}

INSTANTIATE_TEST_SUITE_P(ScreenReading, TakingTurns,
                         testing::Values(TurnCase{"ActionBeforeClick", true},
                                         TurnCase{"ClickBeforeAction", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A worker's drawing context connects to the display while the screen readers' bridge and key
// watcher connect on the accessibility thread: each connection reads the display's credentials.
// With XAUTHORITY unset, libXau would build the default file's name for each in one buffer of its
// own, which ThreadSanitizer reports, unless the program named the file before its threads start.
// Started with a home and no XAUTHORITY, and "С потоком" clicked as soon as the window shows,
// the program starts, counts and ends with nothing on stderr.
TEST(DisplayCredentials, AWorkerConnectsWhileTheBridgeConnects) {
    std::optional<AccessibilityBus> bus;
    ASSERT_NO_THROW(bus.emplace());
    const std::string home = testing::TempDir() + "/credentials-home";
    std::filesystem::create_directories(home);
    // NOLINTBEGIN(concurrency-mt-unsafe): nothing else in the tests' process reads it
    const char *xauthority = std::getenv("XAUTHORITY");
    const std::optional<std::string> kept =
        xauthority != nullptr ? std::optional<std::string>(xauthority) : std::nullopt;
    unsetenv("XAUTHORITY");
    // NOLINTEND(concurrency-mt-unsafe)
    xharness::Display d;
    for (int round = 0; round < 3 && !testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Program program(d, {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}, {"HOME", home}});
        program.Click(WithThread);
        EXPECT_TRUE(program.Counting()) << "no worker counts";
        EXPECT_TRUE(WaitForBusClient(bus->accessibilityAddress(), program.process().pid(), 10s))
            << "the bridge did not connect";
        // The key watcher connects once the bridge is up.
        std::this_thread::sleep_for(500ms);
        ExpectCleanExit(program.process(), program.Close(EndsAtOnce));
    }
    if (kept)
        setenv("XAUTHORITY", kept->c_str(), 1); // NOLINT(concurrency-mt-unsafe)
}

// Closing the window while the screen reader is connected and a worker counts ends the program at
// once, cleanly, and its application leaves the registry.
TEST_F(ScreenReading, ClosingTheWindowEndsTheProgramAtOnceAndLeavesTheRegistry) {
    ASSERT_NO_FATAL_FAILURE(program->StartWorker());
    SR::name(count.get());
    const pid_t pid = program->process().pid();
    const auto closed = SR::Clock::now();
    ExpectCleanExit(program->process(), program->Close(EndsAtOnce));
    EXPECT_LT(SR::Clock::now() - closed, EndsAtOnce);
    EXPECT_TRUE(xharness::waitUntil([&] { return !reader->lists(pid); }, 5s));
}

} // namespace
} // namespace e2e
