/*
 * Hands verdicts on keys from the thread that decides them to the one that asks, through a ring
 * guarded by a mutex. Watch, StopWatching and Decide change the state and wake the waiter; Taken
 * asks Look, and waits only while the answer is Pending.
 */
#include "KeyVerdicts.h"

#include <utility>

KeyVerdicts::KeyVerdicts(std::chrono::milliseconds patience, std::function<void()> late)
    : patience_(patience), late_(std::move(late)) {}

void KeyVerdicts::Watch(std::uint32_t since) {
    {
        const std::lock_guard lock(mutex_);
        watching_ = true;
        since_ = since;
    }
    decided_.notify_all();
}

void KeyVerdicts::StopWatching() {
    {
        const std::lock_guard lock(mutex_);
        watching_ = false;
    }
    // A waiting Taken looks again and finds the key Free, instead of sitting out its patience.
    decided_.notify_all();
}

void KeyVerdicts::Decide(const KeyStroke &key, bool taken) {
    {
        const std::lock_guard lock(mutex_);
        entries_[next_] = {key, taken};
        next_ = (next_ + 1) % entries_.size();
        count_ = count_ < entries_.size() ? count_ + 1 : count_;
        if (!anyDecided_ || After(key.time, lastDecided_))
            lastDecided_ = key.time;
        anyDecided_ = true;
    }
    decided_.notify_all();
}

KeyVerdicts::Found KeyVerdicts::Look(const KeyStroke &key) const {
    if (!watching_ || !After(key.time, since_))
        return Found::Free; // not offered: the watch began after it, or has ended
    for (std::size_t i = 1; i <= count_; ++i) {
        // Goes from the newest back: with 512 entries and next_ at 0, the first one read is 511.
        const Entry &entry = entries_[(next_ + entries_.size() - i) % entries_.size()];
        if (entry.key == key)
            return entry.taken ? Found::Taken : Found::Free;
    }
    // Keys are decided in order: one later than it was decided, so this one never will be.
    if (anyDecided_ && After(lastDecided_, key.time))
        return Found::Free;
    return Found::Pending;
}

bool KeyVerdicts::Taken(const KeyStroke &key) {
    std::unique_lock lock(mutex_);
    // A late key of time 1000 stops counting as late once lastDecided_ reaches 1000.
    if (behind_ && anyDecided_ && !After(lateKey_, lastDecided_))
        behind_ = false; // caught up with the key that was late
    Found found = Look(key);
    if (found == Found::Pending && !behind_ && !decided_.wait_for(lock, patience_, [&] {
            return (found = Look(key)) != Found::Pending;
        })) {
        behind_ = true;
        lateKey_ = key.time;
        // Unlocked first, so that the callback does not hold up Decide.
        lock.unlock();
        late_();
        return false;
    }
    return found == Found::Taken;
}
