#include "DrawingContext.h"

#include "DisplayLoss.h"
#include "Threads.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Longest time a drawn request may wait in the connection's output buffer.
constexpr auto FlushInterval = std::chrono::microseconds(500);
// The most characters one ImageText8 request carries.
constexpr int MaxRequestChars = 255;
// Drawing requests the server may have queued from one context: every this many, the context
// waits until the server has caught up with the previous batch. Without that bound a fast
// count piles up tens of milliseconds of work in the server, and everything that waits for the
// server (a suspended worker's last number, the other clients) waits for the pile.
constexpr int BatchSize = 512;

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
    std::chrono::steady_clock::time_point lastFlush;
    int drawnInBatch = 0;
    bool batchPending = false;
    xcb_get_input_focus_cookie_t batchEnd{};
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

    void Flush() {
        if (!connected)
            return;
        xcb_flush(connection);
        lastFlush = std::chrono::steady_clock::now();
        CheckConnection();
    }

    // Marks the end of a batch, and waits until the server is done with the batch before.
    void EndBatch() {
        if (batchPending)
            std::free(xcb_get_input_focus_reply(connection, batchEnd, nullptr));
        batchEnd = xcb_get_input_focus(connection);
        batchPending = true;
        drawnInBatch = 0;
    }

    // Flushes and waits until the server has carried out every request sent so far.
    void Sync() {
        if (!connected)
            return;
        if (batchPending) {
            std::free(xcb_get_input_focus_reply(connection, batchEnd, nullptr));
            batchPending = false;
        }
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        lastFlush = std::chrono::steady_clock::now();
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
        lastFlush = std::chrono::steady_clock::now();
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
        if (++drawnInBatch == BatchSize)
            EndBatch();
        if (std::chrono::steady_clock::now() - lastFlush >= FlushInterval)
            Flush();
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
