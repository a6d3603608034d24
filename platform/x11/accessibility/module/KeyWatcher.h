// The keys of the form's window, as the accessibility thread sees them over a connection of its
// own to the display, offered to the screen reader through ATK's key listeners, as a toolkit
// offers each key before it acts on it. The X server hands a window's keys to every client that
// asks for them, so the thread sees them the moment they are pressed, whatever the GUI thread is
// busy with; it notes what became of each for the GUI thread, which acts only on those the screen
// reader left (KeyVerdicts.h). Runs on the accessibility thread, in the accessibility module.
#pragma once

#include "KeyboardMap.h"

#include <glib.h>
#include <xcb/xcb.h>

#include <string>

class AccessibilityHost;

class KeyWatcher {
public:
    KeyWatcher(std::string displayName, AccessibilityHost &host, GMainContext *context);
    ~KeyWatcher();
    KeyWatcher(const KeyWatcher &) = delete;
    KeyWatcher &operator=(const KeyWatcher &) = delete;

    // Watches the keys of the X window `window` from now on; 0 for none.
    void Follow(unsigned long window);

private:
    bool Connect();
    void LoadKeyboard();
    void Read();
    void Offer(const xcb_key_press_event_t &event, bool press);
    void GiveUp(const char *reason);

    const std::string displayName_;
    AccessibilityHost &host_;
    GMainContext *context_;
    xcb_connection_t *connection_ = nullptr;
    GSource *source_ = nullptr;
    bool failed_ = false;
    xcb_window_t window_ = 0;
    // A window of the thread's own, never shown, whose property changes tell the server's time.
    xcb_window_t clock_ = 0;
    // The clock's answers still to come, one for each window watched.
    int startsAwaited_ = 0;
    KeyboardMap keyboard_;
};
