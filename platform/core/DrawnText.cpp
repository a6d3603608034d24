/*
 * Puts the slots' moments in one order and finds the latest text from it. Open, Parked, Resumed
 * and Close all pass through DrawnTextBoard::Moment, which numbers them under the board's mutex;
 * Last compares those numbers under the same mutex. The text is not guarded by it: Read copies a
 * slot's atomics and tries again if the drawing thread wrote meanwhile.
 */
#include "DrawnText.h"

#include <algorithm>
#include <thread>

DrawnTextBoard &DrawnTextBoard::Shared() {
    static auto *const board = new DrawnTextBoard;
    return *board;
}

DrawnTextView DrawnTextBoard::Last() const {
    const std::lock_guard lock(mutex_);
    // The slot drawing now, with a text, that opened or resumed latest.
    const DrawnTextSlot *latest = nullptr;
    bool drawing = false;
    for (const DrawnTextSlot *slot : open_) {
        drawing |= slot->drawing_;
        // Sequence 0 means no text yet: such a slot counts as drawing, but cannot hide an older
        // text.
        if (slot->drawing_ && slot->sequence_.load(std::memory_order_acquire) != 0 &&
            (latest == nullptr || slot->movedAt_ > latest->movedAt_))
            latest = slot;
    }
    // With none, the one that stopped latest: a parked slot, or the run that closed.
    std::uint64_t stoppedAt = closedAt_;
    // Starting from closedAt_, a parked slot wins only if it parked after the last recorded close:
    // with a close at 5 and parks at 4 and 7, the one at 7 is shown.
    if (latest == nullptr) {
        for (const DrawnTextSlot *slot : open_) {
            if (!slot->drawing_ && slot->sequence_.load(std::memory_order_acquire) != 0 &&
                slot->movedAt_ > stoppedAt) {
                latest = slot;
                stoppedAt = slot->movedAt_;
            }
        }
    }
    // Read runs with the mutex still held, so the slot cannot finish closing, and so cannot be
    // destroyed, during the copy.
    DrawnTextView view = latest != nullptr ? latest->Read() : closed_;
    view.drawing = drawing;
    return view;
}

void DrawnTextBoard::Listen(Listener listener, void *context) {
    const std::lock_guard lock(mutex_);
    listener_ = listener;
    listenerContext_ = context;
}

void DrawnTextBoard::Moment(DrawnTextSlot &slot, DrawingMoment moment) {
    Listener listener = nullptr;
    void *context = nullptr;
    {
        const std::lock_guard lock(mutex_);
        const std::uint64_t order = ++moments_;
        switch (moment) {
        case DrawingMoment::RunStarted:
            open_.push_back(&slot);
            slot.open_ = true;
            slot.drawing_ = true;
            break;
        case DrawingMoment::Suspended:
            slot.drawing_ = false;
            break;
        case DrawingMoment::Resumed:
            slot.drawing_ = true;
            break;
        case DrawingMoment::RunEnded:
            open_.erase(std::remove(open_.begin(), open_.end(), &slot), open_.end());
            slot.open_ = false;
            slot.drawing_ = false;
            // A run that drew nothing leaves what was there before.
            if (slot.sequence_.load(std::memory_order_acquire) != 0) {
                closed_ = slot.Read();
                closedAt_ = order;
            }
            break;
        }
        slot.movedAt_ = order;
        listener = listener_;
        context = listenerContext_;
    }
    // Called after the mutex is released, so the listener may itself call Last; the mutex is not
    // recursive.
    if (listener != nullptr)
        listener(moment, context);
}

DrawnTextSlot::~DrawnTextSlot() {
    Close();
}

void DrawnTextSlot::Open(int cellWidth, int cellHeight) {
    if (open_)
        return;
    // Set before the slot is posted: taking the mutex in Moment makes the sizes visible to readers
    // on other threads.
    cellWidth_ = cellWidth;
    cellHeight_ = cellHeight;
    board_.Moment(*this, DrawingMoment::RunStarted);
}

void DrawnTextSlot::Parked() {
    if (open_)
        board_.Moment(*this, DrawingMoment::Suspended);
}

void DrawnTextSlot::Resumed() {
    if (open_)
        board_.Moment(*this, DrawingMoment::Resumed);
}

void DrawnTextSlot::Close() {
    if (open_)
        board_.Moment(*this, DrawingMoment::RunEnded);
}

DrawnTextView DrawnTextSlot::Read() const {
    std::uint64_t words[Words];
    for (int attempt = 0;; ++attempt) {
        const std::uint32_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            for (int i = 0; i < Words; ++i)
                words[i] = words_[i].load(std::memory_order_acquire);
            // An unchanged sequence proves the three words belong to one text. The reload can be
            // relaxed because the acquire loads of the words keep it after them.
            if (sequence_.load(std::memory_order_relaxed) == before)
                break;
        }
        // The writer is mid-text: a few nanoseconds, unless it has lost its processor.
        if (attempt >= 64)
            std::this_thread::yield();
    }
    const int length = std::min<int>(static_cast<int>((words[0] >> 32) & 0xFF), MaxLength);
    std::string text(static_cast<std::size_t>(length), '\0');
    for (int i = 0; i < length; ++i) {
        const int rest = i - FirstWordChars;
        const std::uint64_t word = rest < 0 ? words[0] : words[1 + rest / WordChars];
        // Character 2 sits at bit 56 of the first word; character 12 has rest 9, so it is at bit 8
        // of the third.
        const int shift = rest < 0 ? 8 * (5 + i) : 8 * (rest % WordChars);
        text[static_cast<std::size_t>(i)] = static_cast<char>((word >> shift) & 0xFF);
    }
    // The signed 16-bit cast brings negative positions back: -5 was stored as 0xFFFB.
    const auto x = static_cast<std::int16_t>(words[0] & 0xFFFF);
    const auto y = static_cast<std::int16_t>((words[0] >> 16) & 0xFFFF);
    return {std::move(text), x, y, length * cellWidth_, cellHeight_, false};
}
