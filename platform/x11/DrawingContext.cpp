// Drawing contexts over XCB.
//
// Each context is a connection of its own to the display server, so any thread can draw onto the
// window, whether or not the GUI thread is free. Text is drawn in the server's "fixed" core font,
// black on opaque white. Every TextOutA is one request. While a context keeps drawing, its
// requests reach the server as soon as a few hundred more have been drawn (well within a
// millisecond), and all of them by the time its thread stops at a safe point, hands a change to
// the GUI thread, or releases the context.
#include "DrawingContext.h"

#include "DisplayLoss.h"
#include "DrawingDisplay.h"
#include "Threads.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// The most characters one ImageText8 request carries.
constexpr int MaxRequestChars = 255;

// How a context paces its drawing. The X server serves one client at a time, for as long as that
// client has requests waiting (or up to a time slice of several milliseconds), so a context that
// keeps the server fed with no break holds every other client back: the window's own repaint,
// the window manager, input. Left alone it also piles up tens of milliseconds of work.
//
// So a context sends what it drew every FlushEvery drawings, and every BatchSize drawings it waits
// until the server has caught up with everything it sent. Right then the server has nothing of
// this context's, and serves whichever other client is waiting; the next drawings follow after
// LeadAfterBatch more. A batch takes the server about a millisecond; the break costs it a round
// trip; a drawn text waits in the buffer no longer than FlushEvery drawings take.
constexpr int FlushEvery = 512;
constexpr int BatchSize = 2048;
constexpr int LeadAfterBatch = 64;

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
    int drawnSinceFlush = 0;
    int drawnInBatch = 0;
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
        drawnSinceFlush = 0;
        CheckConnection();
    }

    // Sends what is buffered and waits until the server has carried out every request sent.
    void Sync() {
        if (!connected)
            return;
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        drawnSinceFlush = 0;
        drawnInBatch = 0;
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
        // The window's own screen gives the black and white pixels.
        auto *geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, target), nullptr);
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
            xcb_request_check(connection, xcb_open_font_checked(connection, font,
                                                                sizeof fontName - 1, fontName)) ==
            nullptr;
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
        auto *info = xcb_query_font_reply(connection, xcb_query_font(connection, gc), nullptr);
        if (info == nullptr)
            return;
        ascent = info->font_ascent;
        charWidth = std::max<int>(info->max_bounds.character_width, 1);
        std::free(info);

        window = target;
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
        if (++drawnInBatch == BatchSize) {
            Sync();
            drawnSinceFlush = FlushEvery - LeadAfterBatch;
        } else if (++drawnSinceFlush == FlushEvery) {
            Flush();
        }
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
