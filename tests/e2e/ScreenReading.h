// The program started on the screen reader's bus, and its objects as the screen reader finds them,
// for the tests that read it over AT-SPI.
#pragma once

#include "Program.h"
#include "ScreenReader.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace e2e {

using SR = ScreenReader;

inline constexpr std::array<const char *, 4> Captions = {"С потоком", "Без потока", "Приостановить",
                                                         "Продолжить"};

// An event of `type` from `source`; for a state change, with the state set or cleared.
inline std::function<bool(const SR::Event &)>
EventOf(const std::string &type, AtspiAccessible *source, std::optional<bool> set = std::nullopt) {
    return [=](const SR::Event &event) {
        return event.type == type && event.source == source &&
               (!set || (event.detail1 != 0) == *set);
    };
}

inline const std::string EnabledChanged = "object:state-changed:enabled";
inline const std::string FocusedChanged = "object:state-changed:focused";
inline const std::string BusyChanged = "object:state-changed:busy";
inline const std::string NameChanged = "object:property-change:accessible-name";
inline const std::string ShowingChanged = "object:state-changed:showing";
inline const std::string BoundsChanged = "object:bounds-changed";

// The program started on the screen reader's bus, and its objects as the screen reader finds
// them: the application, the frame, the buttons in tab order and the count.
class ScreenReading : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(reader = &SR::get());
        started = reader->mark();
        program.emplace(d, xharness::Process::Environment{
                               {"DBUS_SESSION_BUS_ADDRESS", reader->bus().address()}});
        app = reader->application(program->process().pid(), 10s);
        ASSERT_TRUE(app) << "the registry lists no application of the program";
        ASSERT_TRUE(xharness::waitUntil([&] { return SR::childCount(app.get()) == 1; }, 5s))
            << "the application shows no window";
        frame = SR::child(app.get(), 0);
        ASSERT_EQ(SR::childCount(frame.get()), 6);
        for (int b = WithThread; b <= Resume; ++b)
            buttons[static_cast<std::size_t>(b)] = SR::child(frame.get(), b);
        count = SR::child(frame.get(), 4);
        notice = SR::child(frame.get(), 5);
    }

    AtspiAccessible *button(Button b) { return buttons[static_cast<std::size_t>(b)].get(); }

    // The screen reader's click, which the program answers at once.
    void Act(Button b) {
        const auto start = SR::Clock::now();
        EXPECT_TRUE(SR::act(button(b)));
        EXPECT_LT(SR::Clock::now() - start, 1s) << "the action was not answered at once";
    }

    xharness::Display d;
    SR *reader = nullptr;
    std::size_t started = 0; // the events' mark as the program was started
    std::optional<Program> program;
    Accessible app, frame, count, notice;
    std::array<Accessible, 4> buttons;
};

} // namespace e2e
