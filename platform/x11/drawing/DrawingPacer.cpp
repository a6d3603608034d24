#include "DrawingPacer.h"

#include <algorithm>
#include <utility>

namespace {

// The fewest and the most texts a batch takes, whatever the server's measured speed. The server
// numbers requests in 16 bits, and the client widens each number it reads from the one read
// before: so an answer comes at least every 65,536 requests.
constexpr int FewestBatchTexts = 256;
constexpr int MostBatchTexts = 1 << 15;
// What one text can take the server, as far as a measurement is believed.
constexpr DrawingPacer::Duration FastestPerText{0.01};
constexpr DrawingPacer::Duration SlowestPerText{100};

DrawingPacer::Duration PerText(DrawingPacer::Duration elapsed, double texts) {
    return std::clamp(elapsed / texts, FastestPerText, SlowestPerText);
}

// Over a link: how much of the lateness kept is kept on with each answer waited for; how much
// of the server's busy time and texts added up is kept on with each gap added; and how much of
// its busy time must have added up before its speed counts as measured.
constexpr double LatenessKeptPerAnswer = 1 - 1.0 / 1024;
constexpr double BusyKept = 1 - 1.0 / 128;
constexpr DrawingPacer::Duration MeasuredSpan{32000};
// The server's clock counts milliseconds, and other clients take their share: a gap between two
// answers longer than their texts take by more than this is one where the server ran dry.
constexpr DrawingPacer::Duration DryGap{2000};

} // namespace

DrawingPacer::DrawingPacer(Duration roundTrip) : roundTrip_(roundTrip) {
    SetTail(roundTrip_ + TailBeyondRoundTrip);
    stepTexts_ = FirstStepTexts();
}

DrawingPacer::Duration DrawingPacer::QueueAllowed() const {
    const Duration least = std::max(FarQueueLeast, roundTrip_ / 10);
    return std::min(least + lateness_, std::max(least, 2 * roundTrip_));
}

int DrawingPacer::Texts(Duration serverTime) const {
    return static_cast<int>(std::clamp(serverTime / perText_, 1.0, double{MostBatchTexts}));
}

int DrawingPacer::BatchTexts() const {
    return std::max(Texts(Near() ? NearBatch : FarBatch), FewestBatchTexts);
}

void DrawingPacer::SetTail(Duration tail) {
    tail_ = std::clamp(tail, roundTrip_, roundTrip_ + TailMost);
}

int DrawingPacer::FirstStepTexts() const {
    return Near() ? std::min(FlushEvery, BatchTexts()) : BatchTexts();
}

bool DrawingPacer::Overfull() const {
    return !unanswered_.empty() &&
           static_cast<double>(inFlight_) * perText_ > roundTrip_ + QueueAllowed();
}

std::optional<unsigned> DrawingPacer::Oldest() const {
    if (unanswered_.empty())
        return std::nullopt;
    return unanswered_.front().sequence;
}

bool DrawingPacer::MayHaveAnswered(Clock::time_point now) const {
    return !unanswered_.empty() && Duration(now - unanswered_.front().sent) >= roundTrip_;
}

DrawingPacer::Step DrawingPacer::Next(int drawn, Clock::time_point now) {
    drawnInBatch_ += drawn;
    textsSinceAsked_ += drawn;
    return Near() ? NextNear(drawn, now) : NextFar(drawn);
}

DrawingPacer::Step DrawingPacer::FlushInBatch(Clock::time_point now) {
    if (!batchStart_)
        batchStart_ = now;
    stepTexts_ = std::clamp(BatchTexts() - drawnInBatch_, 1, FlushEvery);
    return {.flush = true};
}

DrawingPacer::Step DrawingPacer::NextNear(int drawn, Clock::time_point now) {
    switch (phase_) {
    case Phase::Filling:
        if (drawnInBatch_ < BatchTexts())
            return FlushInBatch(now);
        // The batch's end: the first question, then the tail.
        if (!batchStart_)
            batchStart_ = now;
        phase_ = Phase::Tail;
        stepTexts_ =
            std::clamp(Texts(tail_), HoldPollEvery, std::min(FlushEvery, BatchTexts() / 2));
        return {.checkpoint = true, .flush = true};
    case Phase::Tail:
        // The second question closes the batch; the first answer wakes the context.
        phase_ = Phase::Holding;
        heldTexts_ = 0;
        stepTexts_ = HoldPollEvery;
        closingBatch_ = {drawnInBatch_, batchStart_.value_or(now)};
        batchStart_.reset();
        return {.checkpoint = true, .flush = true, .waitForOldest = !unanswered_.empty()};
    case Phase::Holding:
        heldTexts_ += drawn;
        if (unanswered_.size() == 1 && heldTexts_ < HoldAtMost) {
            stepTexts_ = HoldPollEvery;
            return {};
        }
        if (!unanswered_.empty()) {
            // Still the first answer to wait for, or the buffer is nearly full before the
            // second came: the tail was longer than the context took to wake and fill it.
            if (unanswered_.size() == 1)
                SetTail(0.95 * tail_);
            return {.waitForOldest = true};
        }
        // The server has run dry. Had it done so before the context woke, it sat idle.
        if (heldTexts_ == 0)
            SetTail(1.25 * tail_);
        // What was held back starts the next batch.
        phase_ = Phase::Filling;
        drawnInBatch_ = heldTexts_;
        return FlushInBatch(now);
    }
    return {};
}

DrawingPacer::Step DrawingPacer::NextFar(int drawn) {
    if (drawn == 0) // after a wait
        return {.waitForOldest = waiting_ = Overfull()};
    // A batch drawn: the question goes into the buffer after it, and out with the buffer when it
    // fills, unless the context is to wait: then what is buffered is sent first.
    inFlight_ += drawn;
    drawnInBatch_ = 0;
    stepTexts_ = BatchTexts();
    waiting_ = Overfull();
    return {.checkpoint = true, .flush = waiting_, .waitForOldest = waiting_};
}

void DrawingPacer::Sent(unsigned sequence, Clock::time_point now) {
    unanswered_.push_back({sequence, now, textsSinceAsked_, closingBatch_, lateness_});
    textsSinceAsked_ = 0;
    closingBatch_ = {};
}

void DrawingPacer::Answered(Clock::time_point now, std::optional<std::uint32_t> serverTime) {
    if (unanswered_.empty())
        return;
    const Checkpoint answered = unanswered_.front();
    unanswered_.pop_front();
    inFlight_ = std::max(0LL, inFlight_ - answered.texts);
    roundTrip_ = std::min<Duration>(roundTrip_, now - answered.sent);
    const bool waited = std::exchange(waiting_, false);
    if (answered.closes.texts > 0) {
        // Near the server: a batch, from its first send until the server ran dry. It counts
        // when it is the quickest of late, which may rise by a twentieth with each batch should
        // the server have slowed down.
        const Duration sample = PerText(now - answered.closes.start, answered.closes.texts);
        perText_ = measured_ ? std::min(sample, 1.05 * perText_) : sample;
        measured_ = true;
    } else if (!Near()) {
        NoteFarAnswer(answered, waited, now, serverTime);
    }
    lastAnswer_ = now;
    lastServerTime_ = serverTime;
}

void DrawingPacer::NoteFarAnswer(const Checkpoint &answered, bool waited, Clock::time_point now,
                                 std::optional<std::uint32_t> serverTime) {
    // An answer the context waited for, seen as it came: what it came later than the server's
    // time for its texts is how late the link, the context's waking, or the server's next texts
    // were. Until the server's speed has been measured, its first guess may have kept too little
    // in flight: that tells nothing of the link.
    if (waited && farMeasured_ && lastAnswer_) {
        lateness_ *= LatenessKeptPerAnswer;
        lateness_ = std::max(lateness_, Duration(now - *lastAnswer_) - answered.texts * perText_);
    }
    // Until then, a first measure: the mean of what two answers in a row say, when the texts
    // between them were with the server when it wrote the first.
    if (!farMeasured_ && lastAnswer_ && Duration(*lastAnswer_ - answered.sent) >= roundTrip_)
        perText_ = 0.75 * perText_ + 0.25 * PerText(now - *lastAnswer_, answered.texts);
    if (!serverTime || !lastServerTime_)
        return;
    // The server's clock says when it carried out each question. Between two, it drew the texts
    // sent between them, served its other clients, and waited for more texts if it ran dry.
    const Duration between = std::chrono::milliseconds(*serverTime - *lastServerTime_);
    const Duration batch = answered.texts * perText_;
    if (farMeasured_ && between > batch + DryGap) {
        // It ran dry: these texts came late, though the margin kept when they were sent was in
        // flight. That margin was short by the server's wait.
        lateness_ = std::max(lateness_, answered.lateness + (between - batch));
        return;
    }
    // Otherwise it was busy with the context's texts, or nearly: that measures its speed, as a
    // mean over the last hundred or so such gaps, so that its clock's tick hardly counts, once
    // enough of its time has added up.
    busySpan_ = BusyKept * busySpan_ + between;
    busyTexts_ = BusyKept * busyTexts_ + answered.texts;
    busySeen_ += between;
    if (busySeen_ >= MeasuredSpan && busyTexts_ > 0) {
        perText_ = PerText(busySpan_, busyTexts_);
        farMeasured_ = true;
    }
}

void DrawingPacer::DropOldest() {
    if (!unanswered_.empty())
        unanswered_.pop_front();
}

void DrawingPacer::Synced() {
    unanswered_.clear();
    phase_ = Phase::Filling;
    drawnInBatch_ = 0;
    heldTexts_ = 0;
    textsSinceAsked_ = 0;
    inFlight_ = 0;
    batchStart_.reset();
    closingBatch_ = {};
    lastAnswer_.reset();
    lastServerTime_.reset();
    stepTexts_ = FirstStepTexts();
}
