// Drawing contexts over XCB.
//
// Each context is a connection of its own to the display server, so any thread can draw onto the
// window, whether or not the GUI thread is free. Text is drawn in the server's "fixed" core font,
// black on opaque white. Every TextOutA is one request, which the context writes into a buffer of
// its own (see RequestBuffer), as it does its questions. While a context keeps drawing, its
// requests reach the server within a few hundred more drawings (well within a millisecond), paced
// so that the server goes on serving its other clients (see DrawingPacer), and all of them by the
// time its thread stops at a safe point, hands a change to the GUI thread, or releases the
// context. Setting a context up takes a round trip to connect, and for the first context of the
// process one more to learn the font's measures; over a link each is the link's delay before the
// first number shows.
#include "DrawingContext.h"

#include "DrawingDisplay.h"
#include "DrawingPacer.h"
#include "DrawnText.h"
#include "RequestBuffer.h"
#include "Threads.h"
#include "display/DisplayLoss.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

namespace {

// The most characters one ImageText8 request carries.
constexpr int MaxRequestChars = 255;

using Clock = DrawingPacer::Clock;

// What XCB hands over for the caller to free.
template <typename T> struct FreeWithStdFree {
    void operator()(T *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeWithStdFree<T>>;

std::string &DisplayName() {
    static std::string name;
    return name;
}

// The shortest round trip to the display that any context has seen, in microseconds. A context
// set up while another floods the server waits behind that one's work and would take the server
// for a far one; the link is the display's, whichever context measured it.
std::atomic<double> shortestRoundTrip{std::numeric_limits<double>::infinity()};

DrawingPacer::Duration ShortestRoundTrip(DrawingPacer::Duration seen) {
    double shortest = shortestRoundTrip.load();
    while (seen.count() < shortest &&
           !shortestRoundTrip.compare_exchange_weak(shortest, seen.count())) {
    }
    return DrawingPacer::Duration(std::min(shortest, seen.count()));
}

// What the server's "fixed" font measures, or, where it has none, its default font: the same for
// every context of the process, so only the first asks.
struct FontFacts {
    bool opened = false; // "fixed" is there
    int ascent = 0;
    int descent = 0;
    int charWidth = 0;

    static FontFacts Of(bool opened, const xcb_query_font_reply_t &info) {
        return {opened, info.font_ascent, info.font_descent, info.max_bounds.character_width};
    }
};

std::mutex knownFontMutex;
std::optional<FontFacts> knownFont;

std::optional<FontFacts> KnownFont() {
    const std::lock_guard lock(knownFontMutex);
    return knownFont;
}

void KnowFont(const FontFacts &facts) {
    const std::lock_guard lock(knownFontMutex);
    knownFont = facts;
}

// Contexts open on this thread, so that a hand-over to another thread can first wait for them.
thread_local DrawingContext *openContexts = nullptr;

} // namespace

// The padding is the slot's: a cache line that no other thread writes to.
struct DrawingContext { // NOLINT(clang-analyzer-optin.performance.Padding)
    // What it drew last, for screen readers.
    DrawnTextSlot drawn;
    xcb_connection_t *connection = nullptr;
    // Its texts and questions, once connected.
    std::optional<RequestBuffer> requests;
    xcb_window_t window = 0;
    // A window of its own, never shown, whose property it appends nothing to as a question: the
    // server answers with the time it came to it.
    xcb_window_t clock = 0;
    xcb_gcontext_t gc = 0;
    xcb_font_t font = 0;
    int ascent = 0;
    int lineHeight = 0;
    int charWidth = 0;
    bool connected = false;
    // When to send, ask and wait (see DrawingPacer), once connected; the texts to draw before its
    // next step, and how many that step was given.
    std::optional<DrawingPacer> pacer;
    int untilStep = 0;
    int stepTexts = 0;
    bool drawnSinceSync = false;
    DrawingContext *nextOpen = nullptr;

    ~DrawingContext() {
        if (connection != nullptr)
            xcb_disconnect(connection);
    }

    // Asks where the server has got to, and gives the question's number. Any property does, and
    // a predefined atom names one without a round trip.
    unsigned Ask() {
        return static_cast<unsigned>(
            requests->AppendNothing(clock, XCB_ATOM_INTEGER, XCB_ATOM_INTEGER));
    }

    // Tells the pacer of an answer among what the server sent, and discards the rest: errors
    // from failed drawing are of no interest. An error in place of an answer answers too.
    void Take(xcb_generic_event_t *event, Clock::time_point now) {
        std::optional<std::uint32_t> serverTime;
        const auto type = event->response_type & 0x7f;
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (type == XCB_PROPERTY_NOTIFY && notify->window == clock) {
            serverTime = notify->time;
        } else if (type != 0) {
            std::free(event);
            return;
        }
        // It says the server has carried out every request up to its own; answers to questions
        // a sync gave up come after the pacer has forgotten them.
        for (auto oldest = pacer->Oldest();
             oldest && static_cast<int>(event->full_sequence - *oldest) >= 0;
             oldest = pacer->Oldest())
            pacer->Answered(now, event->full_sequence == *oldest ? serverTime : std::nullopt);
        std::free(event);
    }

    // Takes what the server sent and has been read, and notices a server that has gone away.
    // It reads nothing from the connection itself: what the server sent is read while the
    // context sends, or looks for and waits for answers.
    void CheckConnection() {
        if (xcb_generic_event_t *event = xcb_poll_for_queued_event(connection)) {
            const auto now = Clock::now();
            for (; event != nullptr; event = xcb_poll_for_queued_event(connection))
                Take(event, now);
        }
        if (connected && xcb_connection_has_error(connection) == XCB_CONN_ERROR)
            ReportDisplayLost();
    }

    // Sends what is buffered.
    void Flush() {
        requests->Send();
        xcb_flush(connection);
        CheckConnection();
    }

    // Tells the pacer of the answers that have come, without waiting: those read already, and
    // then, once the oldest may have come, what the connection has. Right after a wait's read
    // there is nothing more to read.
    void CollectAnswers(Clock::time_point now, bool read) {
        while (xcb_generic_event_t *event = xcb_poll_for_queued_event(connection))
            Take(event, now);
        while (read && pacer->MayHaveAnswered(now)) {
            xcb_generic_event_t *event = xcb_poll_for_event(connection);
            if (event == nullptr)
                break;
            Take(event, now);
        }
    }

    // Waits for the answer to the oldest question. A connection that broke answers it.
    void WaitForOldest() {
        Flush();
        const auto oldest = pacer->Oldest();
        while (oldest && pacer->Oldest() == oldest) {
            xcb_generic_event_t *event = xcb_wait_for_event(connection);
            if (event == nullptr) {
                pacer->Answered(Clock::now());
                return;
            }
            Take(event, Clock::now());
        }
    }

    // Does what the pacer says, once the texts of a step are drawn.
    void Step() {
        auto now = Clock::now();
        CollectAnswers(now, true);
        for (int drawn = stepTexts;; drawn = 0) {
            const DrawingPacer::Step step = pacer->Next(drawn, now);
            if (step.checkpoint)
                pacer->Sent(Ask(), now);
            if (step.flush)
                Flush();
            if (!step.waitForOldest)
                break;
            WaitForOldest();
            now = Clock::now();
            CollectAnswers(now, false);
        }
        stepTexts = untilStep = pacer->TextsToNextStep();
    }

    // Sends what is buffered and waits until the server has carried out every request sent.
    void Sync() {
        if (!connected)
            return;
        while (pacer->Oldest())
            pacer->DropOldest();
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        drawnSinceSync = false;
        pacer->Synced();
        stepTexts = untilStep = pacer->TextsToNextStep();
        CheckConnection();
    }

    void Open(HWND target) {
        const std::string &name = DisplayName();
        // Each round trip of the set-up tells the pacer how near the server is.
        auto start = Clock::now();
        connection = xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr);
        DrawingPacer::Duration fastest = Clock::now() - start;
        if (xcb_connection_has_error(connection))
            return;
        const xcb_setup_t *setup = xcb_get_setup(connection);
        if (setup == nullptr)
            return;

        // On a display of one screen the window is on it; on one of several, the server says
        // which. What the "fixed" font measures, the first context asks and those after it know.
        const xcb_screen_t *screen = nullptr;
        if (xcb_setup_roots_length(setup) == 1)
            screen = xcb_setup_roots_iterator(setup).data;
        std::optional<FontFacts> fontFacts = KnownFont();
        font = xcb_generate_id(connection);
        static const char fontName[] = "fixed";
        if (screen == nullptr || !fontFacts) {
            start = Clock::now();
            const auto geometryAsked = xcb_get_geometry(connection, target);
            const auto fontOpened =
                xcb_open_font_checked(connection, font, sizeof fontName - 1, fontName);
            const auto metricsAsked = xcb_query_font(connection, font);
            const Reply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(connection, geometryAsked, nullptr));
            const Reply<xcb_query_font_reply_t> info(
                xcb_query_font_reply(connection, metricsAsked, nullptr));
            const Reply<xcb_generic_error_t> fontError(xcb_request_check(connection, fontOpened));
            fastest = std::min<DrawingPacer::Duration>(fastest, Clock::now() - start);
            if (geometry == nullptr)
                return;
            screen = nullptr;
            for (auto it = xcb_setup_roots_iterator(setup); it.rem > 0; xcb_screen_next(&it))
                if (it.data->root == geometry->root)
                    screen = it.data;
            // What the server says now counts, not what an earlier context learnt.
            fontFacts.reset();
            if (fontError == nullptr && info != nullptr)
                fontFacts = FontFacts::Of(true, *info);
            else if (fontError == nullptr)
                return;
        } else if (fontFacts->opened) {
            xcb_open_font(connection, font, sizeof fontName - 1, fontName);
        }
        if (screen == nullptr)
            return;
        const bool haveFont = fontFacts && fontFacts->opened;
        if (!haveFont)
            font = 0;

        gc = xcb_generate_id(connection);
        xcb_create_gc_value_list_t values{};
        values.foreground = screen->black_pixel;
        values.background = screen->white_pixel;
        values.font = font;
        values.graphics_exposures = 0;
        const std::uint32_t mask = XCB_GC_FOREGROUND | XCB_GC_BACKGROUND |
                                   XCB_GC_GRAPHICS_EXPOSURES | (haveFont ? XCB_GC_FONT : 0);
        xcb_create_gc_aux(connection, gc, target, mask, &values);

        // Without "fixed", the GC's font is the server's default.
        if (!fontFacts) {
            const Reply<xcb_query_font_reply_t> info(
                xcb_query_font_reply(connection, xcb_query_font(connection, gc), nullptr));
            if (info == nullptr)
                return;
            fontFacts = FontFacts::Of(false, *info);
        }
        KnowFont(*fontFacts);
        // The text's top-left corner goes where asked, so its baseline sits one ascent lower.
        ascent = fontFacts->ascent;
        lineHeight = fontFacts->ascent + fontFacts->descent;
        charWidth = std::max(fontFacts->charWidth, 1);

        // The clock's window is inside another of the context's own: a window manager or
        // compositor that watches the properties of the root's children would otherwise be told
        // of every question.
        const xcb_window_t holder = xcb_generate_id(connection);
        xcb_create_window(connection, 0, holder, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        clock = xcb_generate_id(connection);
        const std::uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, 0, clock, holder, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &propertyChanges);

        window = target;
        requests.emplace(connection);
        pacer.emplace(ShortestRoundTrip(fastest));
        stepTexts = untilStep = pacer->TextsToNextStep();
        connected = true;
    }

    void DrawText(int x, int y, const char *text, int length) {
        drawn.Drawn(x, y, text, length);
        drawnSinceSync = true;
        const int baseline = y + ascent;
        while (length > 0) {
            const int chunk = std::min(length, MaxRequestChars);
            requests->ImageText8(window, gc, static_cast<std::int16_t>(x),
                                 static_cast<std::int16_t>(baseline), text,
                                 static_cast<std::uint8_t>(chunk));
            text += chunk;
            length -= chunk;
            x += chunk * charWidth;
            // The pacer counts requests, not texts: a long text is several.
            if (--untilStep == 0)
                Step();
        }
    }
};

void SetDrawingDisplay(const char *displayName) {
    DisplayName() = displayName != nullptr ? displayName : "";
    shortestRoundTrip = std::numeric_limits<double>::infinity();
    const std::lock_guard lock(knownFontMutex);
    knownFont.reset();
}

HDC GetDC(HWND window) {
    auto *context = new (std::nothrow) DrawingContext;
    if (context == nullptr)
        return nullptr;
    if (window != 0)
        context->Open(window);
    context->drawn.Open(context->charWidth, context->lineHeight);
    context->nextOpen = openContexts;
    openContexts = context;
    return context;
}

BOOL TextOutA(HDC context, int x, int y, const char *text, int length) {
    // Between two drawings is where a suspended worker stops, after what it drew is on screen.
    const bool stopped = SafePoint(
        [](void *dc) {
            if (dc != nullptr) {
                static_cast<DrawingContext *>(dc)->Sync();
                static_cast<DrawingContext *>(dc)->drawn.Parked();
            }
        },
        context);
    if (stopped && context != nullptr)
        context->drawn.Resumed();
    if (context == nullptr || !context->connected || text == nullptr || length < 0)
        return FALSE;
    context->DrawText(x, y, text, length);
    return TRUE;
}

int ReleaseDC(HWND, HDC context) {
    if (context == nullptr)
        return 0;
    for (DrawingContext **link = &openContexts; *link != nullptr; link = &(*link)->nextOpen) {
        if (*link == context) {
            *link = context->nextOpen;
            break;
        }
    }
    if (context->connected) {
        ShortestRoundTrip(context->pacer->RoundTrip());
        xcb_free_gc(context->connection, context->gc);
        xcb_destroy_window(context->connection, context->clock);
        if (context->font != 0)
            xcb_close_font(context->connection, context->font);
        // What it drew is on screen once the server has come this far, unless a hand-over has
        // already waited for that since.
        if (context->drawnSinceSync)
            context->Sync();
        else
            context->Flush();
    }
    context->drawn.Close();
    delete context;
    return 1;
}

void SyncThreadDrawing() {
    for (DrawingContext *context = openContexts; context != nullptr; context = context->nextOpen)
        context->Sync();
}
