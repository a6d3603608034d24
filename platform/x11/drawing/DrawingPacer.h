// How a drawing context paces what it sends the X server: when it sends what it drew, when it asks
// the server where it has got to, and which answer it waits for before it goes on. It does no I/O
// and reads no clock: the context does what each step says and tells it what came back, and when.
//
// The server serves one client at a time, for as long as that client has requests waiting or until
// a time slice of 5 to 15 ms ends. A context that never lets the server run dry of its requests
// holds every other client back by that slice: the window's own repaint, the window manager,
// input. One that waits for the server to catch up before it sends more leaves the server idle
// for a round trip each time, and over a link with latency that round trip is the whole cost.
// Asking is a checkpoint: a request the server answers once it has carried out everything sent
// before it.
//
// Near the server, where a round trip takes well under a millisecond, the server runs dry of the
// context after every batch: right then it serves any other client that waits. At a batch's end
// the context asks twice: once before a short tail of texts and once after it. The first answer
// wakes it while the server still has the tail to do; awake, it draws on into its buffer without
// sending until the second answer says the server has run dry, and sends at once. The server
// idles only while that answer and the next texts are on their way, not while the context wakes.
// A context found still asleep when the server ran dry makes the next tail longer; one whose
// buffer filled before the second answer came waits for it, and makes the next tail shorter.
//
// Over a link with latency (ssh -X, a thin client, a remote desktop) waiting for the server to run
// dry would leave the link empty for a round trip. There the context draws a batch at a time,
// the connection sending its buffer whenever it fills, and puts a question after each batch,
// which goes out with the buffer: a step, with its looks at the connection, per batch and not per
// buffer. It sends what is buffered itself only before it waits for an answer: a context that
// cannot keep up with the server leaves every send to the full buffer, a write for 16 KiB. It keeps
// no more texts unanswered than the server carries out in a round trip and a margin: the
// link stays full, and the server holds no more than that margin of the context's work, so a
// suspended worker's last number waits no longer than that. The server then never runs dry of
// the context, and every other client waits for the server's time slices; so the margin is kept
// small: a tenth of the round trip, and no less than FarQueueLeast, for as long as answers come
// when they should. But the round trip is the shortest seen, and most are longer: a real
// network's jitter, and a busy machine that keeps the context, or the link, waiting for a
// processor. Then an answer the context waits for comes later after the one before than the
// server's time for the texts between them: by as much as the link or the context's waking was
// late. And the server's clock (below) shows where it ran dry while the context's texts were on
// their way: the margin kept when those texts were sent was short by that wait. The margin grows
// by the latest of these delays of late, up to two round trips (jitter of a third either way
// makes the longest round trip twice the shortest), and forgets them slowly (by half in some 700
// answers). A round trip timed on an idle link with jitter may be a good deal shorter than one of
// a link that carries a stream, where a late burst holds up those behind it: the server's clock
// shows that too, and the margin makes up the difference.
//
// Batches are sized, and what is in flight is bounded, by the server's time as measured from the
// answers, not by a count. Near the server a batch keeps it busy from its first texts to the
// answer after its tail; as an answer may be seen late, by a context slow to wake, the quickest
// batches of late give the server's speed. Over a link, answers seen by the context measure the
// link as much as the server: with too little in flight they come only as fast as the texts
// did, and a speed measured so would keep too little in flight. So each question is one the
// server answers with its own time, in milliseconds: the gap between two answers is its time
// for the texts between them, for its other clients, and for waiting if it ran dry. Gaps longer
// than the texts take by more than 2 ms (its clock's tick, and a share for its other clients)
// are where it ran dry; the others, added up over the last hundred or so, give its speed. A link
// too slow to carry the texts as fast as the server draws them keeps the server waiting a little
// at every batch, never long: that counts in the speed, as the link's, and what is in flight
// stays what the link carries. Until the server's clock has measured enough, two answers in a
// row measure the server's time for the texts between them when those texts had reached the
// server before it wrote the first answer: their mean is the first measure.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

class DrawingPacer {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::duration<double, std::micro>;

    // Near the server, texts between two sends at the most: a drawn text waits in the buffer no
    // longer than these take to draw. Over a link, the connection's buffer (16 KiB, some 680
    // numbers) is sent whenever it fills.
    static constexpr int FlushEvery = 512;
    // While it holds texts back, the context looks for the answer every this many texts, and
    // holds no more than HoldAtMost: the connection's buffer (16 KiB) holds about 680 numbers, and
    // a full buffer would be sent whatever the pacer says.
    static constexpr int HoldPollEvery = 32;
    static constexpr int HoldAtMost = 18 * HoldPollEvery;
    // A round trip up to this long counts as near the server.
    static constexpr Duration NearRoundTrip{250};
    // Near the server, a batch takes the server this long.
    static constexpr Duration NearBatch{1500};
    // The tail after a batch's first question starts as a round trip, which includes the time the
    // context takes to wake, and TailBeyondRoundTrip more, and stays within a round trip and
    // TailMost.
    static constexpr Duration TailBeyondRoundTrip{50};
    static constexpr Duration TailMost{500};
    // Over a link, a batch takes the server this long, and the server may have a tenth of a
    // round trip of the context's work queued, or FarQueueLeast if that is more, and the latest
    // delays of answers, but no more than two round trips in all.
    static constexpr Duration FarBatch{1000};
    static constexpr Duration FarQueueLeast{1000};

    // What the context does at a step, in this order. After a wait it reports the answer and asks
    // for the next step with nothing drawn.
    struct Step {
        bool checkpoint = false; // ask where the server has got to, and report the request (Sent)
        bool flush = false;      // send what is buffered
        bool waitForOldest = false; // wait for the answer to the oldest question not yet answered
    };

    // `roundTrip`: the shortest round trip to the server the context has seen.
    explicit DrawingPacer(Duration roundTrip);

    // Texts to draw before the next step.
    int TextsToNextStep() const { return stepTexts_; }

    // The oldest checkpoint not yet answered, by its request's sequence number: at each step the
    // context looks, without waiting, whether its answer has come once it may have (below), and
    // the next one's after it.
    std::optional<unsigned> Oldest() const;
    // Whether the oldest checkpoint's answer can have come by `now`: none comes sooner than the
    // shortest round trip after its question, and looking sooner costs the context a read of
    // the connection for nothing.
    bool MayHaveAnswered(Clock::time_point now) const;

    // What to do, with `drawn` texts drawn since the last step.
    Step Next(int drawn, Clock::time_point now);
    // The checkpoint the last step asked for has gone into the buffer.
    void Sent(unsigned sequence, Clock::time_point now);
    // The oldest checkpoint has been answered; `now` is when the context saw the answer, and
    // `serverTime` the server's time, in milliseconds, when it carried the checkpoint out.
    void Answered(Clock::time_point now, std::optional<std::uint32_t> serverTime = std::nullopt);

    // For a context that has waited until the server carried out everything it sent: the oldest
    // checkpoint is dropped, unmeasured, its answer discarded by the context...
    void DropOldest();
    // ...and, with none left, the next batch starts.
    void Synced();

    // What it has learnt, for tests.
    bool Near() const { return roundTrip_ <= NearRoundTrip; }
    Duration RoundTrip() const { return roundTrip_; }
    Duration ServerTimePerText() const { return perText_; }
    Duration Tail() const { return tail_; }
    int BatchTexts() const;
    Duration QueueAllowed() const;
    // The texts sent and not yet answered.
    long long InFlight() const { return inFlight_; }

private:
    enum class Phase {
        Filling, // drawing a batch and sending it
        Tail,    // the batch is asked about; drawing the tail
        Holding, // the tail is asked about too; holding texts back until the server has run dry
    };
    // A batch near the server, from its first send to the question after its tail.
    struct Batch {
        int texts = 0;
        Clock::time_point start;
    };
    struct Checkpoint {
        unsigned sequence;
        Clock::time_point sent;
        int texts;         // sent since the question before
        Batch closes;      // near the server, the batch whose end it marks (none: 0 texts)
        Duration lateness; // over a link, how late answers came, as kept when it was sent
    };

    Step NextNear(int drawn, Clock::time_point now);
    Step NextFar(int drawn);
    Step FlushInBatch(Clock::time_point now);
    int Texts(Duration serverTime) const;
    int FirstStepTexts() const;
    bool Overfull() const;
    void SetTail(Duration tail);
    void NoteFarAnswer(const Checkpoint &answered, bool waited, Clock::time_point now,
                       std::optional<std::uint32_t> serverTime);

    Duration roundTrip_;
    // The server's time for one text: a first guess on the quick side, then measured.
    Duration perText_{0.25};
    bool measured_ = false;
    Duration tail_;
    Phase phase_ = Phase::Filling;
    int stepTexts_ = FlushEvery;
    int drawnInBatch_ = 0;
    int heldTexts_ = 0;
    int textsSinceAsked_ = 0;
    long long inFlight_ = 0;
    std::optional<Clock::time_point> batchStart_;
    Batch closingBatch_;
    std::deque<Checkpoint> unanswered_;
    std::optional<Clock::time_point> lastAnswer_;
    // Over a link: the server's time at the last answer; its busy time and the texts it drew in
    // it, as kept, and all the busy time seen; whether its clock has measured its speed; whether
    // the context waits for the oldest answer; and how late answers came, as kept.
    std::optional<std::uint32_t> lastServerTime_;
    Duration busySpan_{0};
    double busyTexts_ = 0;
    Duration busySeen_{0};
    bool farMeasured_ = false;
    bool waiting_ = false;
    Duration lateness_{0};
};
