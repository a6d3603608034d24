// The keys pressed in the window reach the screen reader before the program acts on them, as a
// screen reader that listens to keys the way Orca does hears them: every key once, in order; what
// it takes never reaches a button, the rest does what it always does. While a run holds the GUI
// thread the keys are offered at once, and the rest carried out after the run. A screen reader
// that does not answer holds nothing up.
#include "Input.h"
#include "Run.h"
#include "ScreenReading.h"
#include "Wait.h"

#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

namespace e2e {
namespace {

// The screen reader's keys: Orca's "Where Am I" and its modifier.
bool OrcaKey(const SR::Key &key) {
    return key.text == "KP_Enter" || key.text == "Insert" || key.text == "KP_Insert";
}

// The presses heard since `from`, by the text of each.
std::vector<std::string> PressesSince(const std::vector<SR::Key> &keys, std::size_t from) {
    std::vector<std::string> presses;
    for (std::size_t i = from; i < keys.size(); ++i)
        if (keys[i].press)
            presses.push_back(keys[i].text);
    return presses;
}

class KeysFirst : public ScreenReading {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScreenReading::SetUp());
        listening.emplace(OrcaKey);
        ASSERT_TRUE(reader->pumpUntil([&] { return program->Focused(WithThread); }, 5s));
        from = reader->keys().size();
    }

    // Waits, answering the program, until the screen reader has heard `presses` since the test's
    // start (and each key's release).
    bool Heard(std::vector<std::string> presses, std::chrono::milliseconds timeout = 5s) {
        return reader->pumpUntil(
            [&] {
                const auto &keys = reader->keys();
                const auto releases =
                    std::count_if(keys.begin() + static_cast<std::ptrdiff_t>(from), keys.end(),
                                  [](const SR::Key &key) { return !key.press; });
                return PressesSince(keys, from) == presses &&
                       releases == static_cast<std::ptrdiff_t>(presses.size());
            },
            timeout);
    }

    // What the screen reader has heard since the test's start, in words.
    std::string HeardSoFar() {
        std::string heard;
        const auto &keys = reader->keys();
        for (std::size_t i = from; i < keys.size(); ++i)
            heard += (keys[i].press ? "+" : "-") + keys[i].text + "@" +
                     std::to_string(keys[i].time) + (keys[i].taken ? "(taken) " : " ");
        return heard;
    }

    std::optional<SR::KeyListening> listening;
    std::size_t from = 0;
};

TEST_F(KeysFirst, EveryKeyIsOfferedOnceInOrderAndWhatTheScreenReaderTakesNeverReachesAButton) {
    // Taken: "С потоком" has the focus, and is not clicked.
    ASSERT_TRUE(xharness::key(d, XK_KP_Enter));
    ASSERT_TRUE(Heard({"KP_Enter"})) << "the screen reader did not hear KP_Enter: " << HeardSoFar();
    reader->pumpUntil([] { return false; }, 1s);
    EXPECT_TRUE(program->Enabled(WithThread)) << "KP_Enter, taken, clicked the focused button";
    EXPECT_EQ(program->Number(), -1) << "KP_Enter, taken, started a run";

    // Left to the program: the focus moves on and back, and Enter clicks.
    ASSERT_TRUE(xharness::key(d, XK_Tab));
    EXPECT_TRUE(reader->pumpUntil([&] { return program->Focused(WithoutThread); }, 5s));
    ASSERT_TRUE(xharness::key(d, XK_Tab, true));
    EXPECT_TRUE(reader->pumpUntil([&] { return program->Focused(WithThread); }, 5s));
    ASSERT_TRUE(xharness::key(d, XK_Return));
    EXPECT_TRUE(reader->pumpUntil([&] { return !program->Enabled(WithThread); }, 5s))
        << "Enter, left to the program, did not click";
    EXPECT_TRUE(Heard({"KP_Enter", "Tab", "Shift_L", "ISO_Left_Tab", "Return"})) << HeardSoFar();

    // Each once, in the server's order.
    const auto &keys = reader->keys();
    for (std::size_t i = from + 1; i < keys.size(); ++i)
        EXPECT_LE(keys[i - 1].time, keys[i].time) << keys[i].text;
    EXPECT_TRUE(reader->pumpUntil([&] { return program->WaitRunEnd(1s); }, 60s));
}

// "Без потока" holds the GUI thread: the keys are offered all the same, at once, and what the
// screen reader left is carried out after the run. Taken, KP_Enter would have clicked the
// focused "Без потока" again.
TEST_F(KeysFirst, WhileARunHoldsTheGuiThreadKeysAreOfferedAtOnceAndTheRestCarriedOutAfterIt) {
    program->Click(WithoutThread);
    ASSERT_TRUE(reader->pumpUntil([&] { return MidRun(program->Number()); }, 5s));
    ASSERT_TRUE(xharness::key(d, XK_KP_Enter));
    ASSERT_TRUE(xharness::key(d, XK_Tab));
    ASSERT_TRUE(Heard({"KP_Enter", "Tab"}, 2s))
        << "the keys were not offered during the run: " << HeardSoFar();
    const long long heardAt = program->Number();
    EXPECT_TRUE(MidRun(heardAt)) << "the run was over before the keys were offered: " << heardAt;

    ASSERT_TRUE(reader->pumpUntil([&] { return program->Number() == FullCount; }, 60s));
    EXPECT_TRUE(reader->pumpUntil([&] { return program->Focused(Suspend); }, 5s))
        << "Tab was not carried out after the run";
    reader->pumpUntil([] { return false; }, 1s);
    EXPECT_EQ(program->Number(), FullCount) << "KP_Enter, taken, started another run";
    EXPECT_TRUE(Heard({"KP_Enter", "Tab"})) << "a key was offered twice: " << HeardSoFar();
}

// A screen reader that hears a key but does not answer: the bridge gives up on it after half a
// second, the key is the program's, and one line on stderr says so, however many keys follow.
TEST_F(KeysFirst, AScreenReaderThatDoesNotAnswerHoldsNothingUp) {
    for (const Button to : {WithoutThread, Suspend, Resume}) {
        ASSERT_TRUE(xharness::key(d, XK_Tab));
        // Not pumped: the screen reader does not answer.
        EXPECT_TRUE(xharness::waitUntil([&] { return program->Focused(to); }, 3s))
            << "Tab to " << Captions[to] << " was held up";
    }
    const auto status = program->Close(EndsAtOnce);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
    const std::string errors = program->process().errors();
    EXPECT_NE(errors.find("did not answer for a key"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

} // namespace
} // namespace e2e
