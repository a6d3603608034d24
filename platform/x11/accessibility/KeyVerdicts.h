// Whether a screen reader took a key. Every key pressed in the form's window is offered to the
// screen reader first, as a toolkit does on X11, and a key it takes is its own: the program must
// not act on it. The accessibility thread watches the window's keys over a connection of its own,
// so that it sees them, and offers them, even while a run holds the GUI thread; it notes here
// what became of each. The GUI thread, coming to a key, asks here whether it may act on it, and
// waits for the verdict if it is not in yet, but never long: a screen reader that does not answer
// in time leaves the key to the program.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// A key as the X server reports it: the time of the event, the key and whether it went down.
struct KeyStroke {
    std::uint32_t time = 0; // the server's, in milliseconds
    std::uint8_t keycode = 0;
    bool press = false;
    bool operator==(const KeyStroke &) const = default;
};

class KeyVerdicts {
public:
    // `late` is told, on the GUI thread, of a key whose verdict took longer than `patience`.
    KeyVerdicts(std::chrono::milliseconds patience, std::function<void()> late);

    // On the accessibility thread: every key in the window later than the server's time `since`
    // will be decided.
    void Watch(std::uint32_t since);
    // On the accessibility thread: no key is decided any more.
    void StopWatching();
    // On the accessibility thread: what became of `key`; keys are decided in the server's order.
    void Decide(const KeyStroke &key, bool taken);

    // On the GUI thread: whether the screen reader took `key`. Waits for its verdict when it may
    // still come, up to the patience; once a verdict was late, waits for none until the keys
    // decided have caught up with that one.
    bool Taken(const KeyStroke &key);

private:
    // Whether `a` came after `b`, with the server's clock wrapping round every 49 days.
    static bool After(std::uint32_t a, std::uint32_t b) {
        return static_cast<std::int32_t>(a - b) > 0;
    }
    // With the lock held: the verdict on `key` if it is in, or whether it can still come.
    enum class Found { Free, Taken, Pending };
    Found Look(const KeyStroke &key) const;

    const std::chrono::milliseconds patience_;
    const std::function<void()> late_;

    std::mutex mutex_; // guards what follows
    std::condition_variable decided_;
    bool watching_ = false;
    std::uint32_t since_ = 0;
    bool anyDecided_ = false;
    std::uint32_t lastDecided_ = 0; // the time of the newest key decided
    // The newest verdicts, oldest overwritten first: keys pressed while a run holds the GUI thread
    // wait here for its end.
    struct Entry {
        KeyStroke key;
        bool taken = false;
    };
    std::array<Entry, 512> entries_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    // The GUI thread's: a key whose verdict was late, and whether one is.
    bool behind_ = false;
    std::uint32_t lateKey_ = 0;
};
