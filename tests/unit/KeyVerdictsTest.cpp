// What the GUI thread makes of a key the screen reader may have taken: the verdict when it is in,
// a wait for one that can still come, and no hold-up from a screen reader that does not answer.
#include "accessibility/KeyVerdicts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto Patience = 300ms;

KeyStroke Press(std::uint32_t time, std::uint8_t keycode = 23) {
    return {time, keycode, true};
}
KeyStroke Release(std::uint32_t time, std::uint8_t keycode = 23) {
    return {time, keycode, false};
}

class Verdicts : public testing::Test {
protected:
    // How long the GUI thread's question took.
    template <typename Ask> std::chrono::milliseconds Timed(Ask ask) {
        const auto start = std::chrono::steady_clock::now();
        ask();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }

    // The screen reader's verdict on `key`, given a moment from now on another thread.
    std::thread DecideSoon(KeyStroke key, bool taken) {
        return std::thread([this, key, taken] {
            std::this_thread::sleep_for(50ms);
            verdicts.Decide(key, taken);
        });
    }

    std::atomic<int> late{0};
    KeyVerdicts verdicts{Patience, [this] { ++late; }};
};

TEST_F(Verdicts, AKeyIsTakenOnlyWhenTheScreenReaderTookIt) {
    verdicts.Watch(1000);
    verdicts.Decide(Press(1001, 104), true);
    verdicts.Decide(Release(1009, 104), true);
    verdicts.Decide(Press(1050), false);
    verdicts.Decide(Release(1050), false); // the same moment, told apart by the kind
    EXPECT_TRUE(verdicts.Taken(Press(1001, 104)));
    EXPECT_TRUE(verdicts.Taken(Release(1009, 104)));
    EXPECT_FALSE(verdicts.Taken(Press(1050)));
    EXPECT_FALSE(verdicts.Taken(Release(1050)));
    EXPECT_EQ(late, 0);
}

// Keys the accessibility thread does not watch are the program's at once: before the watch
// began, when none was ever started, and once it has ended.
TEST_F(Verdicts, KeysOutsideTheWatchAreNeverWaitedFor) {
    EXPECT_LT(Timed([&] { EXPECT_FALSE(verdicts.Taken(Press(5))); }), Patience / 2);
    verdicts.Watch(1000);
    EXPECT_LT(Timed([&] { EXPECT_FALSE(verdicts.Taken(Press(1000))); }), Patience / 2);
    EXPECT_LT(Timed([&] { EXPECT_FALSE(verdicts.Taken(Press(900))); }), Patience / 2);
    verdicts.StopWatching();
    EXPECT_LT(Timed([&] { EXPECT_FALSE(verdicts.Taken(Press(2000))); }), Patience / 2);
    EXPECT_EQ(late, 0);
}

// The GUI thread usually comes to a key before the screen reader has answered: it waits, and
// acts on the answer.
TEST_F(Verdicts, AVerdictThatComesWhileTheGuiThreadWaitsIsHonoured) {
    verdicts.Watch(1000);
    std::thread screenReader = DecideSoon(Press(1100), true);
    EXPECT_TRUE(verdicts.Taken(Press(1100)));
    screenReader.join();
    EXPECT_EQ(late, 0);
}

// A key the accessibility thread passed over (a later one is decided, this one is not) is not
// waited for.
TEST_F(Verdicts, AKeyPassedOverIsTheProgramsAtOnce) {
    verdicts.Watch(1000);
    verdicts.Decide(Press(1200), true);
    EXPECT_LT(Timed([&] { EXPECT_FALSE(verdicts.Taken(Press(1100))); }), Patience / 2);
    EXPECT_EQ(late, 0);
}

// A screen reader that does not answer holds the GUI thread for the patience once, is told of
// once, and then holds it no more until the accessibility thread has caught up with that key.
TEST_F(Verdicts, AScreenReaderThatDoesNotAnswerHoldsTheGuiThreadOnceAtMost) {
    verdicts.Watch(1000);
    const auto first = Timed([&] { EXPECT_FALSE(verdicts.Taken(Press(1100))); });
    EXPECT_GE(first, Patience);
    EXPECT_EQ(late, 1);
    for (std::uint32_t time = 1101; time < 1110; ++time)
        EXPECT_LT(Timed([&] { EXPECT_FALSE(verdicts.Taken(Release(time))); }), Patience / 2);
    // The late key's verdict comes at last: the next key is waited for again, and honoured.
    verdicts.Decide(Press(1100), true);
    std::thread screenReader = DecideSoon(Press(1200), true);
    EXPECT_TRUE(verdicts.Taken(Press(1200)));
    screenReader.join();
    EXPECT_EQ(late, 1);
}

// Many keys pressed while a run holds the GUI thread are decided long before it comes to them.
TEST_F(Verdicts, KeysDecidedDuringARunWaitForItsEnd) {
    verdicts.Watch(1000);
    for (std::uint32_t i = 0; i < 200; ++i) {
        verdicts.Decide(Press(1001 + 2 * i, static_cast<std::uint8_t>(10 + i % 50)), i % 3 == 0);
        verdicts.Decide(Release(1002 + 2 * i, static_cast<std::uint8_t>(10 + i % 50)), i % 3 == 0);
    }
    for (std::uint32_t i = 0; i < 200; ++i) {
        EXPECT_EQ(verdicts.Taken(Press(1001 + 2 * i, static_cast<std::uint8_t>(10 + i % 50))),
                  i % 3 == 0);
        EXPECT_EQ(verdicts.Taken(Release(1002 + 2 * i, static_cast<std::uint8_t>(10 + i % 50))),
                  i % 3 == 0);
    }
    EXPECT_EQ(late, 0);
}

// The server's clock wraps round after 49 days: a key just after the wrap is later than the watch.
TEST_F(Verdicts, TheServersClockWrapsRound) {
    verdicts.Watch(0xfffffff0U);
    verdicts.Decide(Press(5), true);
    EXPECT_TRUE(verdicts.Taken(Press(5)));
    EXPECT_FALSE(verdicts.Taken(Press(0xffffff00U)));
    EXPECT_EQ(late, 0);
}

} // namespace
