/*
 * Replays sequences of slot operations against a DrawnTextBoard and checks which text Last() then
 * reports, and whether something still counts as drawing. Scenario rows drive most of it through
 * Slots, which turns each step into a DrawnTextSlot call. Separate tests cover the box of a text,
 * the moments told to a listener, and readers racing a writer thread. Slots are built on a board
 * and report to it until they are destroyed, so the board is declared before them throughout.
 */
#include "DrawnText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// One step of a scenario: a slot, named by a letter, does something.
enum class Op { Open, Draw, Park, Resume, Close };
struct Step {
    char slot;
    Op op;
    // Read for Draw alone; the default lets other steps be written with two values, as in {'A',
    // Op::Park}.
    const char *text = "";
};

struct Scenario {
    const char *name;
    std::vector<Step> steps;
    // Expected text of Last() after the final step, "" when nothing was drawn.
    const char *last;
    // In these scenarios, true exactly when some slot is open and not parked after the final step.
    bool drawing;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Scenario;
// failures then show the name instead of raw bytes.
void PrintTo(const Scenario &scenario, std::ostream *os) {
    *os << scenario.name;
}

// Slots A, B, C on a board of their own, with the 6 x 13 cells of the "fixed" font.
class Slots {
public:
    void Do(const Step &step) {
        // The first step of a letter builds its slot in place on the board; later steps find that
        // same slot again, with the state it has reached.
        auto &slot = slots_.try_emplace(step.slot, board).first->second;
        switch (step.op) {
        case Op::Open:
            slot.Open(6, 13);
            break;
        case Op::Draw:
            slot.Drawn(10, 10, step.text, static_cast<int>(std::strlen(step.text)));
            break;
        case Op::Park:
            slot.Parked();
            break;
        case Op::Resume:
            slot.Resumed();
            break;
        case Op::Close:
            slot.Close();
            break;
        }
    }

    // Must stay above slots_: members are destroyed in reverse order, and a slot still open ends
    // its run on the board from its destructor.
    DrawnTextBoard board;

private:
    std::map<char, DrawnTextSlot> slots_;
};

class LastDrawn : public testing::TestWithParam<Scenario> {};

TEST_P(LastDrawn, IsTheTextOfTheRunThatDrewLast) {
    Slots slots;
    for (const Step &step : GetParam().steps)
        slots.Do(step);
    // Asked while the slots still exist; once they are destroyed, open runs have ended and drawing
    // would no longer reflect the steps.
    const DrawnTextView view = slots.board.Last();
    EXPECT_EQ(view.text, GetParam().last);
    EXPECT_EQ(view.drawing, GetParam().drawing);
}

// While several runs draw, the one opened or resumed last wins, not the latest Draw: in
// TwoRunsDrawing B opens after A, so "20" stays although A draws "11" afterwards. Resuming A after
// B opened puts A in front, which gives "11". When all have stopped, the last to stop decides,
// provided it drew: A parks last of three and leaves "1". A run that has drawn nothing leaves the
// earlier text standing. The names become test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    DrawnText, LastDrawn,
    testing::Values(
        Scenario{"NothingYet", {}, "", false},
        Scenario{"ARunOpenedThatHasNotDrawn", {{'A', Op::Open}}, "", true},
        Scenario{"ARunDrawing",
                 {{'A', Op::Open}, {'A', Op::Draw, "1"}, {'A', Op::Draw, "2"}},
                 "2",
                 true},
        Scenario{"ASuspendedWorker",
                 {{'A', Op::Open}, {'A', Op::Draw, "41"}, {'A', Op::Park}},
                 "41",
                 false},
        Scenario{"AResumedWorker",
                 {{'A', Op::Open},
                  {'A', Op::Draw, "41"},
                  {'A', Op::Park},
                  {'A', Op::Resume},
                  {'A', Op::Draw, "42"}},
                 "42",
                 true},
        Scenario{"AnEndedRun",
                 {{'A', Op::Open}, {'A', Op::Draw, "4000000"}, {'A', Op::Close}},
                 "4000000",
                 false},
        Scenario{"ARunStartedWhileAnotherIsSuspended",
                 {{'A', Op::Open},
                  {'A', Op::Draw, "5"},
                  {'A', Op::Park},
                  {'B', Op::Open},
                  {'B', Op::Draw, "7"}},
                 "7",
                 true},
        Scenario{"ARunEndedAfterAnotherWasSuspended",
                 {{'A', Op::Open},
                  {'A', Op::Draw, "5"},
                  {'A', Op::Park},
                  {'B', Op::Open},
                  {'B', Op::Draw, "4000000"},
                  {'B', Op::Close}},
                 "4000000",
                 false},
        Scenario{"AWorkerSuspendedAfterAnotherRunEnded",
                 {{'A', Op::Open},
                  {'B', Op::Open},
                  {'B', Op::Draw, "4000000"},
                  {'B', Op::Close},
                  {'A', Op::Draw, "5"},
                  {'A', Op::Park}},
                 "5",
                 false},
        Scenario{"ANewRunThatHasNotDrawnYet",
                 {{'A', Op::Open}, {'A', Op::Draw, "4000000"}, {'A', Op::Close}, {'B', Op::Open}},
                 "4000000",
                 true},
        Scenario{"TwoRunsDrawing",
                 {{'A', Op::Open},
                  {'A', Op::Draw, "10"},
                  {'B', Op::Open},
                  {'B', Op::Draw, "20"},
                  {'A', Op::Draw, "11"}},
                 "20",
                 true},
        Scenario{"AWorkerResumedWhileAnotherDraws",
                 {{'A', Op::Open},
                  {'A', Op::Draw, "10"},
                  {'A', Op::Park},
                  {'B', Op::Open},
                  {'B', Op::Draw, "20"},
                  {'A', Op::Resume},
                  {'A', Op::Draw, "11"}},
                 "11",
                 true},
        Scenario{"ARunThatDrewNothingLeavesTheTextBefore",
                 {{'A', Op::Open},
                  {'A', Op::Draw, "9"},
                  {'A', Op::Close},
                  {'B', Op::Open},
                  {'B', Op::Close}},
                 "9",
                 false},
        Scenario{"TheLastOfThreeToStop",
                 {{'A', Op::Open},
                  {'B', Op::Open},
                  {'C', Op::Open},
                  {'A', Op::Draw, "1"},
                  {'B', Op::Draw, "2"},
                  {'C', Op::Draw, "3"},
                  {'B', Op::Park},
                  {'C', Op::Close},
                  {'A', Op::Park}},
                 "1",
                 false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DrawnText, GivesThePlaceAndTheBoxOfTheText) {
    DrawnTextBoard board;
    DrawnTextSlot slot(board);
    slot.Open(6, 13);
    slot.Drawn(10, 12, "1234", 4);
    // The width is the character count times the cell width, 4 * 6 = 24; the height is that of one
    // cell.
    EXPECT_EQ(board.Last(), (DrawnTextView{"1234", 10, 12, 24, 13, true}));

    // A text longer than a slot keeps is cut, and so is its box.
    const std::string longText(40, '7');
    // The 40 characters have to exceed MaxLength for a cut to happen. The negative x checks that a
    // place is passed on unclamped.
    slot.Drawn(-3, 500, longText.c_str(), static_cast<int>(longText.size()));
    const DrawnTextView cut = board.Last();
    EXPECT_EQ(cut.text, longText.substr(0, DrawnTextSlot::MaxLength));
    EXPECT_EQ(cut.x, -3);
    EXPECT_EQ(cut.y, 500);
    EXPECT_EQ(cut.width, DrawnTextSlot::MaxLength * 6);

    // An empty text is still a drawing: it replaces the previous text and has a box of width 0 and
    // full cell height.
    slot.Drawn(10, 10, "", 0);
    EXPECT_EQ(board.Last(), (DrawnTextView{"", 10, 10, 0, 13, true}));
}

TEST(DrawnText, TellsTheListenerOfEachMomentWithTheBoardFree) {
    DrawnTextBoard board;
    struct Heard {
        DrawnTextBoard *board;
        std::vector<DrawingMoment> moments;
        // Filled in step with moments, so seen[i] is what the board reported during moments[i].
        std::vector<DrawnTextView> seen;
    } heard{&board, {}, {}};
    // The callback captures nothing and reaches heard through the context pointer, so heard must
    // live for as long as it is registered.
    board.Listen(
        [](DrawingMoment moment, void *context) {
            auto &heard = *static_cast<Heard *>(context);
            heard.moments.push_back(moment);
            // The board can be asked from inside: its lock is not held.
            heard.seen.push_back(heard.board->Last());
        },
        &heard);
    {
        DrawnTextSlot slot(board);
        slot.Open(6, 13);
        slot.Drawn(10, 10, "17", 2);
        slot.Parked();
        slot.Resumed();
        slot.Drawn(10, 10, "4000000", 7);
        slot.Close();
        // Nothing more once closed, not even from the destructor.
        slot.Parked();
    }
    using M = DrawingMoment;
    // Seven calls on the slot give four moments: neither the two Drawn calls nor the Parked after
    // Close is told.
    EXPECT_EQ(heard.moments, (std::vector{M::RunStarted, M::Suspended, M::Resumed, M::RunEnded}));
    // An assertion that stops the test, because the lines below index up to seen[3].
    ASSERT_EQ(heard.seen.size(), 4U);
    EXPECT_EQ(heard.seen[1].text, "17");
    // The board has already changed when the listener is called: at Suspended, Last() no longer
    // says drawing.
    EXPECT_FALSE(heard.seen[1].drawing);
    EXPECT_TRUE(heard.seen[2].drawing);
    EXPECT_EQ(heard.seen[3].text, "4000000");
    EXPECT_FALSE(heard.seen[3].drawing);

    // A slot dropped while open ends its run.
    heard.moments.clear();
    {
        DrawnTextSlot slot(board);
        slot.Open(6, 13);
    }
    EXPECT_EQ(heard.moments, (std::vector{M::RunStarted, M::RunEnded}));

    // A null listener ends the telling, so opening another slot leaves the count at the 2 moments
    // of the block above.
    board.Listen(nullptr, nullptr);
    DrawnTextSlot quiet(board);
    quiet.Open(6, 13);
    EXPECT_EQ(heard.moments.size(), 2U);
}

// Readers that ask while a run draws as fast as it can see whole texts only: each of them written
// as one, with the place that belongs to it, never a mix of two. A text is torn only when a read
// falls within the nanoseconds of a write, so they keep at it for a while.
TEST(DrawnText, AReaderNeverSeesAHalfWrittenText) {
    DrawnTextBoard board;
    DrawnTextSlot slot(board);
    slot.Open(6, 13);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        char text[DrawnTextSlot::MaxLength];
        for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
            // Texts of one repeated digit, of lengths that end in each of the three words; the
            // place says which.
            const int digit = i % 10;
            const int length = 1 + (i * 7) % DrawnTextSlot::MaxLength;
            std::memset(text, '0' + digit, sizeof text);
            // The digit goes in as x and the length as y, which lets a reader work out the whole
            // expected text from the place alone.
            slot.Drawn(digit, length, text, length);
        }
    });
    // Returns the first torn text with its place, or "" after half a second without one.
    auto read = [&board] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        std::string torn;
        while (torn.empty() && std::chrono::steady_clock::now() < until) {
            const DrawnTextView view = board.Last();
            // A view at (3, 5) must read "33333"; another length or a foreign digit means two
            // writes were mixed. Empty views are skipped, since a reader may ask before the first
            // draw.
            if (!view.text.empty() &&
                (static_cast<int>(view.text.size()) != view.y ||
                 view.text != std::string(view.text.size(), static_cast<char>('0' + view.x))))
                torn = view.text + " at (" + std::to_string(view.x) + ", " +
                       std::to_string(view.y) + ")";
        }
        return torn;
    };
    std::string tornElsewhere;
    std::thread reader([&] { tornElsewhere = read(); });
    // This thread reads too, so two readers compete with the writer at once.
    const std::string torn = read();
    // The reader is joined before done is set, so the writer keeps drawing for as long as anyone
    // reads. Both joins come before the checks: tornElsewhere belongs to the reader until then,
    // and the writer uses the slot.
    reader.join();
    done = true;
    writer.join();
    EXPECT_EQ(torn, "");
    EXPECT_EQ(tornElsewhere, "");
}

} // namespace
