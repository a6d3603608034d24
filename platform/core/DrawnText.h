// What the runs drew last, for those who cannot see the window: a screen reader asks for the text
// at the counting spot, and hears of the moments worth announcing.
//
// Each drawing context holds a DrawnTextSlot, which the thread that draws through it keeps up to
// date: every text it draws (Drawn, on the hot path: a few plain stores into the slot's own cache
// line, no lock, no system call) and the moments of its run: Open (a run starts), Parked (its
// worker stands suspended at its last number), Resumed, and Close (the run is over; what it drew
// last stays on record). The slots post to a board, DrawnTextBoard::Shared() for the program's
// window, which any thread may ask at any time what was drawn last (Last), and which tells a
// listener of each moment as it happens.
//
// Which slot drew last is settled from the moments, never from a clock read per text: a slot that
// is drawing now, and has drawn, beats one that is not; among those drawing, the one that opened
// or resumed latest; with none drawing, the one whose park or close came latest. Runs that draw at
// once really do take turns on the screen, so the latest of them is as good an answer as any.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A moment worth announcing.
enum class DrawingMoment {
    RunStarted, // a context opened: a run starts counting
    Suspended,  // a worker parked at its safe point: its number stands
    Resumed,    // it goes on from there
    RunEnded,   // a context closed: the run's last text stays the last drawn
};

// What was drawn last, as Last() finds it.
struct DrawnTextView {
    std::string text;     // "" when nothing has been drawn yet
    int x = 0;            // its top-left corner in the client area
    int y = 0;            //
    int width = 0;        // its box: the characters times the cell width...
    int height = 0;       // ...and the cell height of the context's font
    bool drawing = false; // some run is counting now, so the text may already be another
    bool operator==(const DrawnTextView &) const = default;
};

class DrawnTextSlot;

class DrawnTextBoard {
public:
    using Listener = void (*)(DrawingMoment moment, void *context);

    DrawnTextBoard() = default;
    DrawnTextBoard(const DrawnTextBoard &) = delete;
    DrawnTextBoard &operator=(const DrawnTextBoard &) = delete;

    // The board of the program's window, where every drawing context posts. Never destroyed: a
    // worker may still draw while the process exits.
    static DrawnTextBoard &Shared();

    // What was drawn last, by the rule above. Any thread; takes the board's lock, never the hot
    // path's.
    DrawnTextView Last() const;

    // Calls listener(moment, context) at each moment, on the thread where it happens (a worker,
    // the GUI thread), with no lock of the board held; several threads may call it at once. It
    // must return at once: hand the moment over, do not act on it there. nullptr for none.
    void Listen(Listener listener, void *context);

private:
    friend class DrawnTextSlot;

    // A slot's moment: the board notes its order and tells the listener.
    void Moment(DrawnTextSlot &slot, DrawingMoment moment);

    mutable std::mutex mutex_; // guards what follows, and the slots' moment fields
    std::vector<DrawnTextSlot *> open_;
    std::uint64_t moments_ = 0;
    // What the latest run to close drew last, and the order of its close.
    DrawnTextView closed_;
    std::uint64_t closedAt_ = 0;
    Listener listener_ = nullptr;
    void *listenerContext_ = nullptr;
};

class DrawnTextSlot {
public:
    // Texts longer than this are kept cut to this many bytes.
    static constexpr int MaxLength = 19;

    explicit DrawnTextSlot(DrawnTextBoard &board = DrawnTextBoard::Shared()) : board_(board) {}
    // Closes the slot if it is still open.
    ~DrawnTextSlot();
    DrawnTextSlot(const DrawnTextSlot &) = delete;
    DrawnTextSlot &operator=(const DrawnTextSlot &) = delete;

    // On the thread that draws through the context, in this order: Open once, Drawn for each
    // text, Parked and Resumed in pairs, Close once. The cell is the size of one character of
    // the context's font.
    void Open(int cellWidth, int cellHeight);
    void Drawn(int x, int y, const char *text, int length) noexcept;
    void Parked();
    void Resumed();
    void Close();

private:
    friend class DrawnTextBoard;

    // One text as three words: x, y and the length in the low five bytes of the first, the text in
    // the three bytes above them and on through the other two. Built in registers, with shifts:
    // bytes gathered in memory and read back as words would stall the processor on every text.
    static constexpr int Words = 3;
    static constexpr int FirstWordChars = 3;
    static constexpr int WordChars = 8;

    // The last text, consistent: read on any thread, written only by the drawing thread.
    DrawnTextView Read() const;

    // Written once per text by the drawing thread, read seldom by others: a line of their own.
    // The sequence is odd while a text is being written (a sequence lock).
    alignas(64) std::atomic<std::uint32_t> sequence_{0};
    std::atomic<std::uint64_t> words_[Words] = {};

    // The board's, under its lock.
    DrawnTextBoard &board_;
    bool open_ = false;
    bool drawing_ = false;      // open and not parked
    std::uint64_t movedAt_ = 0; // the order of its latest open, park or resume
    int cellWidth_ = 0;
    int cellHeight_ = 0;
};

inline void DrawnTextSlot::Drawn(int x, int y, const char *text, int length) noexcept {
    const int kept = length <= 0 ? 0 : length < MaxLength ? length : MaxLength;
    std::uint64_t first = std::uint64_t{static_cast<std::uint16_t>(x)} |
                          std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
                          std::uint64_t{static_cast<std::uint8_t>(kept)} << 32;
    std::uint64_t second = 0;
    std::uint64_t third = 0;
    auto byte = [text](int i) { return std::uint64_t{static_cast<unsigned char>(text[i])}; };
    int i = 0;
    for (; i < kept && i < FirstWordChars; ++i)
        first |= byte(i) << (8 * (5 + i));
    for (; i < kept && i < FirstWordChars + WordChars; ++i)
        second |= byte(i) << (8 * (i - FirstWordChars));
    for (; i < kept; ++i)
        third |= byte(i) << (8 * (i - FirstWordChars - WordChars));
    // Only this thread writes: the odd sequence goes out before the words, and each word is a
    // release, so a reader that sees any of them sees the sequence moved on. Words past the text
    // are left as they are: the reader takes no byte past the length.
    const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    words_[0].store(first, std::memory_order_release);
    if (kept > FirstWordChars)
        words_[1].store(second, std::memory_order_release);
    if (kept > FirstWordChars + WordChars)
        words_[2].store(third, std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
}
