// The Windows build under Wine as a screen reader sees it, from another process through oleacc
// (screen_reader.exe): the client area's children, the buttons named in tab order with their
// states and the count with the number drawn last, and the count's name and value changes, heard
// out of context, at the moments of a run.
#include "Input.h"
#include "Run.h"
#include "Wait.h"
#include "Windows.h"
#include "WineProgram.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace e2e {

namespace {

constexpr std::array<const char *, 4> Captions = {"С потоком", "Без потока", "Приостановить",
                                                  "Продолжить"};
constexpr long RoleStatusBar = 0x17;
constexpr unsigned long StateUnavailable = 0x1;
constexpr unsigned long StateFocused = 0x4;
constexpr unsigned long StateReadOnly = 0x40;
constexpr const char *None = "(none)";

std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

std::vector<std::vector<std::string>> Lines(const std::string &output, const std::string &kind) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // A Windows program's text output ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (auto fields = Fields(line); !fields.empty() && fields[0] == kind)
            lines.push_back(std::move(fields));
    }
    return lines;
}

// One child of the client area, as screen_reader.exe tree describes it.
struct Child {
    std::string how; // "client": a window, read through its client area; "element": of the form
    long role = -1;
    unsigned long state = 0;
    std::string name, value, action;
    std::optional<Rect> place;
};

struct Tree {
    long count = -1; // as the client area gives it
    std::vector<Child> children;
};

Tree ReadTree(xharness::Display &d) {
    xharness::Process reader("wine", {WindowsBuild() + "/screen_reader.exe", "tree"},
                             WineEnvironment(d));
    const auto status = reader.waitExit(60s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "screen_reader.exe tree failed: " << reader.errors();
    Tree tree;
    const std::string output = reader.output();
    for (const auto &fields : Lines(output, "children"))
        tree.count = std::stol(fields.at(1));
    for (const auto &fields : Lines(output, "child")) {
        if (fields.size() < 12) {
            ADD_FAILURE() << "a child not described: " << output;
            continue;
        }
        Child child{fields[2],
                    std::stol(fields[3]),
                    std::stoul(fields[4], nullptr, 16),
                    fields[5],
                    fields[6],
                    fields[7],
                    std::nullopt};
        if (fields[8] != None)
            child.place = Rect{std::stoi(fields[8]), std::stoi(fields[9]), std::stoi(fields[10]),
                               std::stoi(fields[11])};
        tree.children.push_back(child);
    }
    return tree;
}

// What screen_reader.exe events heard: each change with the program's time of it and the value
// the changed object gave when asked then.
struct Change {
    bool value = false; // a value change; otherwise a name change
    unsigned long at = 0;
    unsigned long readAt = 0; // the listener's time when it asked
    long child = 0;
    std::string read;
};

class Listener {
public:
    explicit Listener(xharness::Display &d)
        : process_("wine", {WindowsBuild() + "/screen_reader.exe", "events"}, WineEnvironment(d)) {}

    bool WaitListening() {
        return xharness::waitUntil(
            [&] { return process_.output().find("listening") != std::string::npos; }, 30s);
    }

    // Waits until the listener has read `values` value changes and `names` name changes. It reads
    // each when it gets to it, as a screen reader does, which on a busy machine may be seconds
    // after the program told it, and the answer is the count of that moment: a test that acts
    // before then has the listener read what follows, or nothing once the window is gone.
    testing::AssertionResult WaitHeard(std::size_t values, std::size_t names = 0) {
        const bool heard = xharness::waitUntil(
            [&] {
                const std::string output = process_.output();
                return Occurrences(output, "event\tvalue\t") >= values &&
                       Occurrences(output, "event\tname\t") >= names;
            },
            30s);
        if (heard)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "not " << values << " value and " << names
                                           << " name changes heard in 30 s, but:\n"
                                           << process_.output();
    }

    // Once the program has ended: the changes heard, in the program's order.
    std::vector<Change> Heard() {
        const auto status = process_.waitExit(30s);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "screen_reader.exe events failed: " << process_.errors();
        std::vector<Change> changes;
        for (const auto &fields : Lines(process_.output(), "event")) {
            if (fields.size() >= 6)
                changes.push_back({fields[1] == "value", std::stoul(fields[2]),
                                   std::stoul(fields[3]), std::stol(fields[4]), fields[5]});
            else
                ADD_FAILURE() << "an event not described: " << process_.output();
        }
        std::stable_sort(changes.begin(), changes.end(),
                         [](const Change &a, const Change &b) { return a.at < b.at; });
        return changes;
    }

private:
    static std::size_t Occurrences(const std::string &text, const std::string &part) {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    xharness::Process process_;
};

std::vector<Change> OfKind(const std::vector<Change> &changes, bool value) {
    std::vector<Change> kind;
    std::copy_if(changes.begin(), changes.end(), std::back_inserter(kind),
                 [value](const Change &change) { return change.value == value; });
    return kind;
}

std::string Reads(const std::vector<Change> &changes) {
    std::string list;
    for (const Change &change : changes)
        list += " " + change.read + "@" + std::to_string(change.at) + " (read at " +
                std::to_string(change.readAt) + ")";
    return list;
}

} // namespace

class WineScreenReading : public StartedWineProgram {
protected:
    xharness::Point Centre(Button button) const {
        const Rect &r = ButtonRects[button];
        return {program.client().x + r.x + r.width / 2, program.client().y + r.y + r.height / 2};
    }
};

TEST_F(WineScreenReading, ReadsTheButtonsInTabOrderAndTheCountWhereItIsDrawn) {
    Tree tree = ReadTree(d);
    ASSERT_EQ(tree.count, 5);
    ASSERT_EQ(tree.children.size(), 5U);
    // Where the client area is on the screen, as the system's objects for the buttons say.
    ASSERT_TRUE(tree.children[WithThread].place.has_value());
    const xharness::Point client{tree.children[WithThread].place->x - ButtonRects[WithThread].x,
                                 tree.children[WithThread].place->y - ButtonRects[WithThread].y};
    for (const Button b : {WithThread, WithoutThread, Suspend, Resume}) {
        const Child &button = tree.children[static_cast<std::size_t>(b)];
        SCOPED_TRACE(Captions[static_cast<std::size_t>(b)]);
        EXPECT_EQ(button.how, "client");
        EXPECT_EQ(button.name, Captions[static_cast<std::size_t>(b)]);
        EXPECT_EQ(button.state & StateUnavailable, 0U);
        EXPECT_EQ((button.state & StateFocused) != 0, b == WithThread);
        const Rect &r = ButtonRects[b];
        EXPECT_EQ(button.place, (Rect{client.x + r.x, client.y + r.y, r.width, r.height}));
    }
    const Child &count = tree.children[4];
    EXPECT_EQ(count.how, "element");
    EXPECT_EQ(count.role, RoleStatusBar);
    EXPECT_EQ(count.state, StateReadOnly);
    EXPECT_EQ(count.name, None) << "nothing is drawn yet";
    EXPECT_EQ(count.value, None);

    // While a worker stands suspended: Button1 and Button3 disabled, and the count is the number
    // on the screen, where it is drawn.
    program.Click(WithThread);
    ASSERT_TRUE(program.Changing());
    program.Click(Suspend);
    ASSERT_TRUE(program.WaitEnabled(Suspend, false));
    ASSERT_TRUE(xharness::waitUntil([&] { return program.Still(200ms); }, 2s));
    // Wine copies the window's surface to the screen now and then: wait for the whole number.
    ASSERT_TRUE(program.WaitNumber([](long long n) { return MidRun(n); }, 2s));
    const long long held = program.Number();
    ASSERT_TRUE(MidRun(held)) << held;
    tree = ReadTree(d);
    ASSERT_EQ(tree.children.size(), 5U);
    EXPECT_NE(tree.children[WithThread].state & StateUnavailable, 0U);
    EXPECT_NE(tree.children[Suspend].state & StateUnavailable, 0U);
    EXPECT_EQ(tree.children[Resume].state & StateUnavailable, 0U);
    EXPECT_EQ(tree.children[4].name, std::to_string(held));
    EXPECT_EQ(tree.children[4].value, std::to_string(held));
    ASSERT_TRUE(tree.children[4].place.has_value());
    const Rect place = *tree.children[4].place;
    EXPECT_EQ(place.x, client.x + 10);
    EXPECT_EQ(place.y, client.y + 10);
    EXPECT_GT(place.width, 0);
    EXPECT_GT(place.height, 0);

    // After the run's end, the last number.
    program.Click(Resume);
    ASSERT_TRUE(program.WaitRunEnd());
    tree = ReadTree(d);
    ASSERT_EQ(tree.children.size(), 5U);
    EXPECT_EQ(tree.children[WithThread].state & StateUnavailable, 0U);
    EXPECT_EQ(tree.children[4].name, std::to_string(FullCount));
    EXPECT_EQ(tree.children[4].value, std::to_string(FullCount));
    ASSERT_TRUE(tree.children[4].place.has_value());
    EXPECT_GT(tree.children[4].place->width, place.width) << "seven digits against fewer";
    ExpectCleanExit(program.process(), program.Close());
}

// A run's moments each change the count's name and value once, and nothing else does.
TEST_F(WineScreenReading, HearsTheCountWhenARunStartsStandsGoesOnAndEnds) {
    Listener listener(d);
    ASSERT_TRUE(listener.WaitListening());
    // Each moment heard before the next comes: the value read for it is then the count that
    // moment left.
    program.Click(WithThread);
    ASSERT_TRUE(program.Changing());
    ASSERT_TRUE(listener.WaitHeard(1)) << "the start";
    std::this_thread::sleep_for(300ms); // the suspend a moment of its own, not held back
    program.Click(Suspend);
    ASSERT_TRUE(program.WaitEnabled(Suspend, false));
    ASSERT_TRUE(xharness::waitUntil([&] { return program.Still(300ms); }, 2s));
    ASSERT_TRUE(program.WaitNumber([](long long n) { return MidRun(n); }, 2s));
    const long long held = program.Number();
    ASSERT_TRUE(MidRun(held)) << held;
    ASSERT_TRUE(listener.WaitHeard(2)) << "the suspend";
    program.Click(Resume);
    ASSERT_TRUE(program.WaitRunEnd());
    ASSERT_TRUE(listener.WaitHeard(4, 4)) << "the resume and the end";
    std::this_thread::sleep_for(500ms); // time for a change too many
    ExpectCleanExit(program.process(), program.Close());

    const auto changes = listener.Heard();
    const auto values = OfKind(changes, true), names = OfKind(changes, false);
    ASSERT_EQ(values.size(), 4U) << "start, suspend, resume, end:" << Reads(values);
    EXPECT_EQ(names.size(), 4U) << Reads(names);
    for (const Change &change : changes)
        EXPECT_EQ(change.child, 5) << "the count is the fifth child";
    EXPECT_EQ(values[1].read, std::to_string(held)) << "suspended:" << Reads(values);
    EXPECT_EQ(values[3].read, std::to_string(FullCount)) << "ended:" << Reads(values);
}

// Moments closer together than a quarter second are announced a quarter second apart, and the
// last of them is announced too.
TEST_F(WineScreenReading, HearsMomentsAQuarterSecondApartAtMostAndTheLastOfThemToo) {
    Listener listener(d);
    ASSERT_TRUE(listener.WaitListening());
    program.Click(WithThread);
    ASSERT_TRUE(program.Changing());
    std::this_thread::sleep_for(300ms);
    // Suspend and resume 30 ms apart: the resume comes while the suspend's quarter second runs.
    xharness::clicks(d, program.window(), {Centre(Suspend), Centre(Resume)}, 30ms);
    ASSERT_TRUE(program.WaitRunEnd());
    ASSERT_TRUE(listener.WaitHeard(4)) << "the end read before the window goes";
    std::this_thread::sleep_for(500ms); // time for a change too many
    ExpectCleanExit(program.process(), program.Close());

    const auto values = OfKind(listener.Heard(), true);
    ASSERT_EQ(values.size(), 4U) << "start, suspend, resume, end:" << Reads(values);
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_GE(values[i].at - values[i - 1].at, 240U) << Reads(values);
    EXPECT_EQ(values.back().read, std::to_string(FullCount));
}

} // namespace e2e
