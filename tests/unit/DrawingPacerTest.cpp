#include "drawing/DrawingPacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

using Duration = DrawingPacer::Duration;
using Step = DrawingPacer::Step;

DrawingPacer::Clock::time_point At(Duration t) {
    return DrawingPacer::Clock::time_point(
        std::chrono::duration_cast<DrawingPacer::Clock::duration>(t));
}

std::string Describe(const Step &step) {
    std::string text;
    for (const auto &[set, name] :
         {std::pair{step.checkpoint, "ask "}, std::pair{step.flush, "send "},
          std::pair{step.waitForOldest, "wait "}})
        if (set)
            text += name;
    return text.empty() ? "nothing" : text.substr(0, text.size() - 1);
}

constexpr Duration Local{40};   // a round trip to a server on the same machine
constexpr Duration Link{10000}; // and over a link of 10 ms
constexpr Duration Near{10};    // each way, to a server on the same machine
constexpr Duration Speed{0.5};  // what a text takes the X server of this machine

// A context drawing through a pacer to a server behind a link, in simulated time: what it
// sends reaches the server half a round trip later, the server carries it out one text after
// the other, and an answer reaches the context half a round trip after the server came to it.
// A context that waits for an answer goes on a while after it came; one that looks for an
// answer between two texts sees it at once. On a busy machine, one wake in five takes up to
// `lateWake` longer, and every seventh time texts reach the server it stops for half a
// millisecond (another process had its processor). A link with jitter delays each burst by up to
// that share more or less, at random, and a burst never overtakes the one before it.
class Model {
public:
    // What the connection's buffer (16 KiB) holds of the run's longest numbers.
    static constexpr int BufferTexts = 682;

    struct Setup {
        Duration oneWay;
        Duration serverPerText;
        Duration clientPerText{0.2};
        Duration wakeUp{30};
        bool busy = false;
        Duration lateWake{1000};
        double jitter = 0;
        // The round trip the context timed while it was set up; by default the link's with no
        // jitter. On an idle link with jitter, one burst alone may come quicker than a stream.
        Duration setUpRoundTrip{0};
    };

    explicit Model(const Setup &setup)
        : setup_(setup),
          pacer_(setup.setUpRoundTrip > Duration(0) ? setup.setUpRoundTrip
                                                    : 2 * setup.oneWay + setup.wakeUp) {}

    // Draws `texts` texts through the pacer, then waits until the server has carried out all of
    // them, as a run does at its end.
    void Run(int texts) {
        for (int drawn = 0; drawn < texts;) {
            const int step = pacer_.TextsToNextStep();
            Draw(step);
            drawn += step;
            watching_ = drawn > texts / 5; // the start is over
            CollectAnswers(true);
            for (int inStep = step;; inStep = 0) {
                const Step next = pacer_.Next(inStep, At(now_));
                if (next.checkpoint) {
                    buffer_.push_back({0, ++asked_});
                    pacer_.Sent(asked_, At(now_));
                }
                if (next.flush) {
                    Send();
                    ++flushes_;
                }
                if (!next.waitForOldest)
                    break;
                ++waits_;
                const auto answer = answers_.find(*pacer_.Oldest());
                ASSERT_NE(answer, answers_.end()) << "waits for a question it has not sent";
                if (answer->second > now_)
                    now_ = answer->second + WakeUp();
                pacer_.Answered(At(now_), serverTimes_[answer->first]);
                CollectAnswers(false);
            }
        }
        Send();
        now_ = std::max(now_ + setup_.oneWay, serverFree_) + setup_.oneWay + setup_.wakeUp;
        drawnTexts_ = texts;
    }

    const DrawingPacer &pacer() const { return pacer_; }
    // The server's share of the run: its time for the texts (and its stops) against the run's.
    double Efficiency() const {
        const Duration least = drawnTexts_ * std::max(setup_.serverPerText, setup_.clientPerText) +
                               stalled_ + 2 * setup_.oneWay;
        return least / now_;
    }
    // After the start: the most work the server had queued when more came, and the longest it
    // went without running dry of the context's texts.
    Duration MostQueued() const { return mostQueued_; }
    Duration LongestBusy() const { return longestBusy_; }
    // How often the buffer filled and went out by itself, and how often the context looked for
    // an answer.
    int FullBuffers() const { return fullBuffers_; }
    int Looks() const { return looks_; }
    // How often the context sent what it had buffered, and how often it waited for an answer.
    int Flushes() const { return flushes_; }
    int Waits() const { return waits_; }

private:
    struct Item {
        int texts;
        unsigned checkpoint; // 0: none
    };

    Duration WakeUp() {
        random_ = random_ * 6364136223846793005ULL + 1442695040888963407ULL;
        const double share = static_cast<double>(random_ >> 40) / static_cast<double>(1ULL << 24);
        return setup_.busy && share < 0.2 ? setup_.wakeUp + setup_.lateWake * (5 * share)
                                          : setup_.wakeUp;
    }

    // One way over the link, for a burst that leaves at `leaves`; no sooner than `before`.
    Duration OneWay(Duration leaves, Duration &before) {
        double share = 0.5;
        if (setup_.jitter > 0) {
            random_ = random_ * 6364136223846793005ULL + 1442695040888963407ULL;
            share = static_cast<double>(random_ >> 40) / static_cast<double>(1ULL << 24);
        }
        before = std::max(before, leaves + setup_.oneWay * (1 + setup_.jitter * (2 * share - 1)));
        return before;
    }

    // Texts drawn into the connection's buffer, which sends itself once full.
    void Draw(int texts) {
        while (texts > 0) {
            const int drawn = std::min(texts, BufferTexts - buffered_);
            now_ += drawn * setup_.clientPerText;
            if (buffer_.empty() || buffer_.back().checkpoint != 0)
                buffer_.push_back({0, 0});
            buffer_.back().texts += drawn;
            buffered_ += drawn;
            texts -= drawn;
            if (buffered_ == BufferTexts) {
                Send();
                ++fullBuffers_;
            }
        }
    }

    void Send() {
        const Duration arrival = OneWay(now_, lastArrival_);
        if (arrival > serverFree_) {
            if (watching_)
                longestBusy_ = std::max(longestBusy_, serverFree_ - busySince_);
            busySince_ = arrival;
            serverFree_ = arrival;
        } else if (watching_) {
            mostQueued_ = std::max(mostQueued_, serverFree_ - arrival);
        }
        if (setup_.busy && ++sends_ % 7 == 0) {
            serverFree_ += Duration(500);
            stalled_ += Duration(500);
        }
        for (const Item &item : buffer_) {
            serverFree_ += item.texts * setup_.serverPerText;
            if (item.checkpoint != 0) {
                answers_[item.checkpoint] = OneWay(serverFree_, lastAnswer_);
                // The server's clock: milliseconds since it started, a while before.
                serverTimes_[item.checkpoint] =
                    static_cast<std::uint32_t>((serverFree_ + Duration(123456789)).count() / 1000);
            }
        }
        buffer_.clear();
        buffered_ = 0;
    }

    // Each look at the connection for an answer is a read. Right after a wait, what came by
    // then was read with the answer waited for.
    void CollectAnswers(bool read) {
        while (pacer_.Oldest() && (!read || pacer_.MayHaveAnswered(At(now_)))) {
            looks_ += read ? 1 : 0;
            const auto answer = answers_.find(*pacer_.Oldest());
            if (answer == answers_.end() || answer->second > now_)
                break;
            pacer_.Answered(At(now_), serverTimes_[answer->first]);
        }
    }

    Setup setup_;
    DrawingPacer pacer_;
    Duration now_{0};
    std::deque<Item> buffer_;
    int buffered_ = 0;
    unsigned asked_ = 0;
    std::map<unsigned, Duration> answers_;
    std::map<unsigned, std::uint32_t> serverTimes_;
    Duration serverFree_{0};
    Duration lastArrival_{0};
    Duration lastAnswer_{0};
    Duration busySince_{0};
    bool watching_ = false;
    Duration mostQueued_{0};
    Duration longestBusy_{0};
    int fullBuffers_ = 0;
    int looks_ = 0;
    int flushes_ = 0;
    int waits_ = 0;
    int drawnTexts_ = 0;
    unsigned long long random_ = 1;
    int sends_ = 0;
    Duration stalled_{0};
};

// What a full run of the program draws.
constexpr int RunTexts = 4000001;

} // namespace

TEST(DrawingPacer, KeepsTheServerBusyAndItsQueueShortNearAndOverALink) {
    const struct {
        const char *name;
        Model::Setup setup;
        double efficiency; // at least
        Duration queued;   // at most
    } cases[] = {
        {"near", {.oneWay = Near, .serverPerText = Speed}, 0.97, Duration(2000)},
        {"near, the context slow to wake",
         {.oneWay = Near, .serverPerText = Speed, .wakeUp = Duration(120)},
         0.95,
         Duration(2000)},
        {"near, a slow server", {.oneWay = Near, .serverPerText = 4 * Speed}, 0.97, Duration(2000)},
        {"near, a busy machine",
         {.oneWay = Near, .serverPerText = Speed, .busy = true},
         0.9,
         Duration(3000)},
        // Over a link, the queue allowed (a tenth of a round trip, at least 1 ms) and a batch.
        {"10 ms link", {.oneWay = Duration(5000), .serverPerText = Speed}, 0.95, Duration(2000)},
        // The server's stops add to its queue behind the pacer's back.
        {"10 ms link, a busy machine",
         {.oneWay = Duration(5000), .serverPerText = Speed, .busy = true},
         0.95,
         Duration(8000)},
        {"50 ms link", {.oneWay = Duration(25000), .serverPerText = Speed}, 0.95, Duration(6000)},
        {"50 ms link, a slow server",
         {.oneWay = Duration(25000), .serverPerText = 4 * Speed},
         0.95,
         Duration(6000)},
        {"10 ms link, a client slower than the server",
         {.oneWay = Duration(5000), .serverPerText = Speed, .clientPerText = 2 * Speed},
         0.97,
         Duration(2000)},
        {"10 ms link, a server quicker than first thought",
         {.oneWay = Duration(5000), .serverPerText = Speed / 5, .clientPerText = Speed / 10},
         0.95,
         Duration(2000)},
        // Round trips longer than the shortest seen: the margin grows by how late answers come,
        // up to two round trips.
        {"10 ms link, the context often late to wake by up to 5 ms",
         {.oneWay = Duration(5000),
          .serverPerText = Speed,
          .busy = true,
          .lateWake = Duration(5000)},
         0.95,
         Duration(10000)},
        // Later by more than two round trips: the margin stops at two, and the server holds no
        // more than that, a batch drawn before the context looks, and its own stops. It runs dry
        // while a wake is later than that.
        {"10 ms link, the context often late to wake by up to 50 ms",
         {.oneWay = Duration(5000),
          .serverPerText = Speed,
          .busy = true,
          .lateWake = Duration(50000)},
         0.7,
         2 * Link + DrawingPacer::FarBatch + Duration(1000)},
        {"10 ms link with 30% jitter",
         {.oneWay = Duration(5000), .serverPerText = Speed, .jitter = 0.3},
         0.95,
         Duration(10000)},
        {"10 ms link with 30% jitter, a busy machine",
         {.oneWay = Duration(5000), .serverPerText = Speed, .busy = true, .jitter = 0.3},
         0.95,
         Duration(12000)},
        {"50 ms link with 30% jitter",
         {.oneWay = Duration(25000), .serverPerText = Speed, .jitter = 0.3},
         0.95,
         Duration(50000)},
        // The link timed while it was idle, quicker than while it carries a stream.
        {"10 ms link with 30% jitter, set up in a quiet moment",
         {.oneWay = Duration(5000),
          .serverPerText = Speed,
          .jitter = 0.3,
          .setUpRoundTrip = Duration(7200)},
         0.95,
         Duration(10000)},
        {"50 ms link with 30% jitter, set up in a quiet moment",
         {.oneWay = Duration(25000),
          .serverPerText = Speed,
          .jitter = 0.3,
          .setUpRoundTrip = Duration(36000)},
         0.95,
         Duration(50000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Model model(c.setup);
        model.Run(RunTexts);
        EXPECT_GE(model.Efficiency(), c.efficiency);
        EXPECT_LE(model.MostQueued().count(), c.queued.count());
        if (c.setup.oneWay == Near) {
            // Near the server, a full buffer would go out whatever the pacer says.
            EXPECT_EQ(model.FullBuffers(), 0);
        } else {
            // Over a link, each look at the connection costs a read; the context looks once a
            // batch: for the answer that came, and for the next, not yet come.
            EXPECT_LE(model.Looks(), 2 * RunTexts / model.pacer().BatchTexts());
            // And it sends what it drew itself only before it waits: a context that cannot keep
            // up leaves that to the buffer, each send a write.
            EXPECT_LE(model.Flushes(), model.Waits());
        }
    }
}

TEST(DrawingPacer, NearTheServerLetsItRunDryEveryBatch) {
    const struct {
        const char *name;
        Model::Setup setup;
    } cases[] = {
        {"quick server", {.oneWay = Near, .serverPerText = Speed / 2}},
        {"slow server", {.oneWay = Near, .serverPerText = 4 * Speed}},
        {"the context slow to wake",
         {.oneWay = Near, .serverPerText = Speed, .wakeUp = Duration(120)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Model model(c.setup);
        model.Run(RunTexts / 4);
        // Every batch takes the server about NearBatch, whatever its speed, and then it serves
        // whoever else waits.
        EXPECT_LE(model.LongestBusy().count(), 1.25 * DrawingPacer::NearBatch.count());
        EXPECT_NEAR(model.pacer().ServerTimePerText().count(), c.setup.serverPerText.count(),
                    0.1 * c.setup.serverPerText.count());
    }
}

TEST(DrawingPacer, ANearBatchAsksBeforeAndAfterItsTailAndHoldsBackUntilTheServerRanDry) {
    DrawingPacer pacer(Local);
    ASSERT_TRUE(pacer.Near());
    Duration now{0};
    unsigned asked = 0;
    // Steps until the batch's end send what was drawn, and nothing more.
    int drawn = 0;
    while (drawn + pacer.TextsToNextStep() < pacer.BatchTexts()) {
        ASSERT_LE(pacer.TextsToNextStep(), DrawingPacer::FlushEvery);
        drawn += pacer.TextsToNextStep();
        EXPECT_EQ(Describe(pacer.Next(pacer.TextsToNextStep(), At(now += Duration(100)))), "send");
    }
    const struct {
        const char *when;
        bool answered; // the oldest question is answered before the step
        std::string step;
    } steps[] = {
        {"the batch's end", false, "ask send"},     {"the tail's end", false, "ask send wait"},
        {"the first answer came", true, "nothing"}, {"holding back", false, "nothing"},
        {"the second answer came", true, "send"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.when);
        if (s.answered)
            pacer.Answered(At(now));
        const int texts =
            std::string(s.when) == "the first answer came"
                ? 0
                : (s.step == "ask send" ? pacer.BatchTexts() - drawn : pacer.TextsToNextStep());
        const Step step = pacer.Next(texts, At(now += Duration(100)));
        EXPECT_EQ(Describe(step), s.step);
        if (step.checkpoint)
            pacer.Sent(++asked, At(now));
    }
    EXPECT_FALSE(pacer.Oldest().has_value());
}

TEST(DrawingPacer, HoldingBackWaitsForTheSecondAnswerOnceTheBufferWouldFill) {
    DrawingPacer pacer(Local);
    Duration now{0};
    unsigned asked = 0;
    for (Step step; !step.waitForOldest;) {
        step = pacer.Next(pacer.TextsToNextStep(), At(now += Duration(50)));
        if (step.checkpoint)
            pacer.Sent(++asked, At(now));
    }
    pacer.Answered(At(now)); // the first answer; the second is late
    ASSERT_EQ(pacer.Oldest(), asked);
    int held = 0;
    Step step = pacer.Next(0, At(now));
    while (!step.waitForOldest && held < 2 * DrawingPacer::HoldAtMost) {
        EXPECT_EQ(Describe(step), "nothing");
        held += pacer.TextsToNextStep();
        step = pacer.Next(pacer.TextsToNextStep(), At(now += Duration(5)));
    }
    EXPECT_EQ(Describe(step), "wait") << "the held texts go out only once the server has run dry";
    EXPECT_EQ(held, DrawingPacer::HoldAtMost);
    pacer.Answered(At(now += Duration(100)));
    EXPECT_EQ(Describe(pacer.Next(0, At(now))), "send");
}

// One batch near the server, to its end: the batch and its tail drawn, the first answer seen
// when the context wakes, and with it the second, or only once the context has held all it may
// and waited for it.
void NearBatch(DrawingPacer &pacer, Duration &now, unsigned &asked, bool secondAnswerFirst) {
    for (Step step; !step.waitForOldest;) {
        step = pacer.Next(pacer.TextsToNextStep(), At(now += Duration(50)));
        if (step.checkpoint)
            pacer.Sent(++asked, At(now));
    }
    pacer.Answered(At(now += Duration(500)));
    if (secondAnswerFirst)
        pacer.Answered(At(now));
    for (Step step = pacer.Next(0, At(now)); !step.flush;) {
        if (step.waitForOldest) {
            pacer.Answered(At(now += Duration(100)));
            step = pacer.Next(0, At(now));
        } else {
            step = pacer.Next(pacer.TextsToNextStep(), At(now += Duration(5)));
        }
    }
}

TEST(DrawingPacer, TheTailGrowsWhereTheServerRanDryBeforeTheContextWokeAndShrinksWhereItWasLate) {
    const struct {
        const char *name;
        bool secondAnswerFirst;
        double factor;      // of the tail after one batch
        Duration afterMany; // the tail after many
    } cases[] = {
        {"the server sat idle: wake earlier", true, 1.25, Local + DrawingPacer::TailMost},
        {"the server was late: wait for it, and ask later", false, 0.95, Local},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DrawingPacer pacer(Local);
        Duration now{0};
        unsigned asked = 0;
        const Duration first = pacer.Tail();
        EXPECT_EQ(first.count(), (Local + DrawingPacer::TailBeyondRoundTrip).count());
        NearBatch(pacer, now, asked, c.secondAnswerFirst);
        EXPECT_DOUBLE_EQ(pacer.Tail().count(), c.factor * first.count());
        EXPECT_FALSE(pacer.Oldest().has_value());
        for (int batch = 0; batch < 100; ++batch)
            NearBatch(pacer, now, asked, c.secondAnswerFirst);
        EXPECT_DOUBLE_EQ(pacer.Tail().count(), c.afterMany.count());
    }
}

TEST(DrawingPacer, OverALinkAsksAtEveryBatchsEndAndSendsAndWaitsOnceARoundTripIsInFlight) {
    DrawingPacer pacer(Link);
    ASSERT_FALSE(pacer.Near());
    // What the server carries out in a round trip and the queue allowed, at the speed it assumes.
    const double most = (Link + pacer.QueueAllowed()) / pacer.ServerTimePerText();
    Duration now{0};
    unsigned asked = 0;
    Step step;
    while (!step.waitForOldest && static_cast<double>(pacer.InFlight()) < 10 * most) {
        EXPECT_EQ(pacer.TextsToNextStep(), pacer.BatchTexts());
        step = pacer.Next(pacer.TextsToNextStep(), At(now += Duration(100)));
        EXPECT_TRUE(step.checkpoint);
        // What is drawn goes out as the buffer fills; the rest only before a wait.
        EXPECT_EQ(step.flush, step.waitForOldest);
        pacer.Sent(++asked, At(now));
        EXPECT_EQ(pacer.InFlight(), static_cast<long long>(asked) * pacer.BatchTexts());
    }
    ASSERT_TRUE(step.waitForOldest);
    EXPECT_GT(static_cast<double>(pacer.InFlight()), most);
    EXPECT_LE(static_cast<double>(pacer.InFlight() - pacer.BatchTexts()), most);
    // One batch answered, a round trip later: it waits no more once under the bound.
    pacer.Answered(At(now += Link));
    EXPECT_EQ(Describe(pacer.Next(0, At(now))), "nothing");
    // The second question went 200 us in: its answer can come no sooner than a round trip
    // later, and the context does not look for it before then.
    EXPECT_FALSE(pacer.MayHaveAnswered(At(Duration(200) + Link - Duration(1))));
    EXPECT_TRUE(pacer.MayHaveAnswered(At(Duration(200) + Link)));
}

TEST(DrawingPacer, ItsRoundTripIsTheShortestSeenAndDecidesWhetherItIsNear) {
    DrawingPacer pacer(Duration(400));
    EXPECT_FALSE(pacer.Near()) << "400 us is a link, if a short one";
    Duration now{0};
    ASSERT_TRUE(pacer.Next(pacer.BatchTexts(), At(now)).checkpoint);
    pacer.Sent(1, At(now));
    pacer.Answered(At(now += Duration(900)));
    EXPECT_EQ(pacer.RoundTrip().count(), 400) << "a slower answer teaches nothing";
    pacer.Synced();
    ASSERT_TRUE(pacer.Next(pacer.BatchTexts(), At(now)).checkpoint);
    pacer.Sent(2, At(now));
    pacer.Answered(At(now += Duration(120)));
    EXPECT_EQ(pacer.RoundTrip().count(), 120);
    EXPECT_TRUE(pacer.Near());
}

TEST(DrawingPacer, ASyncDropsWhatIsUnansweredAndStartsANewBatch) {
    DrawingPacer pacer(Local);
    Duration now{0};
    unsigned asked = 0;
    for (int i = 0; i < 20 && asked < 2; ++i) {
        const Step step = pacer.Next(pacer.TextsToNextStep(), At(now += Duration(50)));
        if (step.checkpoint)
            pacer.Sent(++asked, At(now));
    }
    ASSERT_EQ(asked, 2u);
    EXPECT_EQ(pacer.Oldest(), 1u);
    pacer.DropOldest();
    EXPECT_EQ(pacer.Oldest(), 2u);
    pacer.DropOldest();
    pacer.Synced();
    EXPECT_FALSE(pacer.Oldest().has_value());
    EXPECT_EQ(pacer.TextsToNextStep(), DrawingPacer::FlushEvery);
    EXPECT_EQ(Describe(pacer.Next(pacer.TextsToNextStep(), At(now += Duration(50)))), "send");
}
