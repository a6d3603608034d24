#include "DrawingContext.h"

#include "DisplayLoss.h"
#include "DrawingPacer.h"
#include "Threads.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace {

// The most characters one ImageText8 request carries.
constexpr int MaxRequestChars = 255;

using Clock = DrawingPacer::Clock;

std::string &DisplayName() {
    static std::string name;
    return name;
}

// Contexts open on this thread, so that a hand-over to another thread can first wait for them.
thread_local DrawingContext *openContexts = nullptr;

} // namespace

struct DrawingContext {
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    xcb_font_t font = 0;
    int ascent = 0;
    int charWidth = 0;
    bool connected = false;
    // When to send, ask and wait (see DrawingPacer), once connected; the texts to draw before its
    // next step, and how many that step was given.
    std::optional<DrawingPacer> pacer;
    int untilStep = 0;
    int stepTexts = 0;
    DrawingContext *nextOpen = nullptr;

    ~DrawingContext() {
        if (connection != nullptr)
            xcb_disconnect(connection);
    }

    // Discards what the server sent back (errors from failed drawing are of no interest) and
    // notices a server that has gone away.
    void CheckConnection() {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
            std::free(event);
        if (connected && xcb_connection_has_error(connection) == XCB_CONN_ERROR)
            ReportDisplayLost();
    }

    // Sends what is buffered.
    void Flush() {
        xcb_flush(connection);
        CheckConnection();
    }

    // Whether the server has answered the request, without waiting.
    bool HasAnswered(unsigned sequence) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(connection, sequence, &reply, &error) == 0)
            return false;
        std::free(reply);
        std::free(error);
        return true;
    }

    // Tells the pacer of the answers that have come, without waiting.
    void CollectAnswers(Clock::time_point now) {
        while (const auto oldest = pacer->Oldest()) {
            if (!HasAnswered(*oldest))
                break;
            pacer->Answered(now);
        }
    }

    // Does what the pacer says, once the texts of a step are drawn.
    void Step() {
        auto now = Clock::now();
        CollectAnswers(now);
        for (int drawn = stepTexts;; drawn = 0) {
            const DrawingPacer::Step step = pacer->Next(drawn, now);
            if (step.checkpoint)
                pacer->Sent(xcb_get_input_focus(connection).sequence, now);
            if (step.flush)
                Flush();
            if (!step.waitForOldest)
                break;
            std::free(xcb_wait_for_reply(connection, *pacer->Oldest(), nullptr));
            now = Clock::now();
            pacer->Answered(now);
            CollectAnswers(now);
        }
        stepTexts = untilStep = pacer->TextsToNextStep();
    }

    // Sends what is buffered and waits until the server has carried out every request sent.
    void Sync() {
        if (!connected)
            return;
        while (const auto oldest = pacer->Oldest()) {
            xcb_discard_reply(connection, *oldest);
            pacer->DropOldest();
        }
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        pacer->Synced();
        stepTexts = untilStep = pacer->TextsToNextStep();
        CheckConnection();
    }

    void Open(HWND target) {
        const std::string &name = DisplayName();
        connection = xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr);
        if (xcb_connection_has_error(connection))
            return;
        const xcb_setup_t *setup = xcb_get_setup(connection);
        if (setup == nullptr)
            return;
        // The shortest of the round trips the set-up takes tells the pacer how near the server is.
        auto fastest = DrawingPacer::Duration::max();
        const auto timed = [&fastest](auto roundTrip) {
            const auto start = Clock::now();
            auto result = roundTrip();
            fastest = std::min<DrawingPacer::Duration>(fastest, Clock::now() - start);
            return result;
        };
        // The window's own screen gives the black and white pixels.
        auto *geometry = timed([&] {
            return xcb_get_geometry_reply(connection, xcb_get_geometry(connection, target),
                                          nullptr);
        });
        if (geometry == nullptr)
            return;
        const xcb_window_t root = geometry->root;
        std::free(geometry);
        const xcb_screen_t *screen = nullptr;
        for (auto it = xcb_setup_roots_iterator(setup); it.rem > 0; xcb_screen_next(&it))
            if (it.data->root == root)
                screen = it.data;
        if (screen == nullptr)
            return;

        font = xcb_generate_id(connection);
        static const char fontName[] = "fixed";
        const bool haveFont =
            timed([&] {
                return xcb_request_check(
                    connection,
                    xcb_open_font_checked(connection, font, sizeof fontName - 1, fontName));
            }) == nullptr;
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

        // The text's top-left corner goes where asked, so its baseline sits one ascent lower.
        auto *info = timed([&] {
            return xcb_query_font_reply(connection, xcb_query_font(connection, gc), nullptr);
        });
        if (info == nullptr)
            return;
        ascent = info->font_ascent;
        charWidth = std::max<int>(info->max_bounds.character_width, 1);
        std::free(info);

        window = target;
        pacer.emplace(fastest);
        stepTexts = untilStep = pacer->TextsToNextStep();
        connected = true;
    }

    void DrawText(int x, int y, const char *text, int length) {
        const int baseline = y + ascent;
        while (length > 0) {
            const int chunk = std::min(length, MaxRequestChars);
            xcb_image_text_8(connection, static_cast<std::uint8_t>(chunk), window, gc,
                             static_cast<std::int16_t>(x), static_cast<std::int16_t>(baseline),
                             text);
            text += chunk;
            length -= chunk;
            x += chunk * charWidth;
        }
        if (--untilStep == 0)
            Step();
    }
};

void SetDrawingDisplay(const char *displayName) {
    DisplayName() = displayName != nullptr ? displayName : "";
}

HDC GetDC(HWND window) {
    auto *context = new (std::nothrow) DrawingContext;
    if (context == nullptr)
        return nullptr;
    if (window != 0)
        context->Open(window);
    context->nextOpen = openContexts;
    openContexts = context;
    return context;
}

BOOL TextOutA(HDC context, int x, int y, const char *text, int length) {
    // Between two drawings is where a suspended worker stops, after what it drew is on screen.
    SafePoint(
        [](void *dc) {
            if (dc != nullptr)
                static_cast<DrawingContext *>(dc)->Sync();
        },
        context);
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
        xcb_free_gc(context->connection, context->gc);
        if (context->font != 0)
            xcb_close_font(context->connection, context->font);
        context->Sync();
    }
    delete context;
    return 1;
}

void SyncThreadDrawing() {
    for (DrawingContext *context = openContexts; context != nullptr; context = context->nextOpen)
        context->Sync();
}
