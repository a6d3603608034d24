#include "DrawingPacer.h"

#include <algorithm>

namespace {

// The fewest and the most texts a batch takes, whatever the server's measured speed.
constexpr int FewestBatchTexts = 256;
constexpr int MostBatchTexts = 1 << 20;
// What one text can take the server, as far as a measurement is believed.
constexpr DrawingPacer::Duration FastestPerText{0.01};
constexpr DrawingPacer::Duration SlowestPerText{100};

DrawingPacer::Duration PerText(DrawingPacer::Duration elapsed, int texts) {
    return std::clamp(elapsed / texts, FastestPerText, SlowestPerText);
}

} // namespace

DrawingPacer::DrawingPacer(Duration roundTrip) : roundTrip_(roundTrip) {
    SetTail(roundTrip_ + TailBeyondRoundTrip);
    stepTexts_ = std::min(FlushEvery, BatchTexts());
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

bool DrawingPacer::Overfull() const {
    return !unanswered_.empty() &&
           static_cast<double>(inFlight_) * perText_ > roundTrip_ + QueueAllowed();
}

std::optional<unsigned> DrawingPacer::Oldest() const {
    if (unanswered_.empty())
        return std::nullopt;
    return unanswered_.front().sequence;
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
        return {.waitForOldest = Overfull()};
    inFlight_ += drawn;
    const bool ask = drawnInBatch_ >= BatchTexts();
    if (ask)
        drawnInBatch_ = 0;
    stepTexts_ = std::clamp(BatchTexts() - drawnInBatch_, 1, FlushEvery);
    return {.checkpoint = ask, .flush = true, .waitForOldest = Overfull()};
}

void DrawingPacer::Sent(unsigned sequence, Clock::time_point now) {
    unanswered_.push_back({sequence, now, textsSinceAsked_, closingBatch_});
    textsSinceAsked_ = 0;
    closingBatch_ = {};
}

void DrawingPacer::Answered(Clock::time_point now) {
    if (unanswered_.empty())
        return;
    const Checkpoint answered = unanswered_.front();
    unanswered_.pop_front();
    inFlight_ = std::max(0LL, inFlight_ - answered.texts);
    roundTrip_ = std::min<Duration>(roundTrip_, now - answered.sent);
    if (answered.closes.texts > 0) {
        // Near the server: a batch, from its first send until the server ran dry. It counts
        // when it is the quickest of late, which may rise by a twentieth with each batch should
        // the server have slowed down.
        const Duration sample = PerText(now - answered.closes.start, answered.closes.texts);
        perText_ = measured_ ? std::min(sample, 1.05 * perText_) : sample;
        measured_ = true;
    } else if (!Near()) {
        // Over a link: its texts were with the server when it wrote the answer before, so it
        // went from one answer to the next without a break.
        if (lastAnswer_ && Duration(*lastAnswer_ - answered.sent) >= roundTrip_)
            perText_ = 0.75 * perText_ + 0.25 * PerText(now - *lastAnswer_, answered.texts);
    }
    lastAnswer_ = now;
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
    stepTexts_ = std::min(FlushEvery, BatchTexts());
}
