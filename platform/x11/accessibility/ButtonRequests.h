// What a screen reader asks of a button (a click, the keyboard focus), carried from the
// accessibility thread to the GUI thread through the X server, as a client message to the form's
// window. The server puts it in line with the mouse and the keyboard: the GUI thread carries it
// out among the clicks and keys that came before and after, and while a run holds the GUI thread
// it waits, as they do.
#pragma once

#include <string>

class TForm;
struct xcb_connection_t;

enum class ButtonRequest : long {
    Click = 1, // what a mouse click on the button does: it takes the focus, and OnClick runs
    Focus = 2, // the button takes the keyboard focus
};

// On the GUI thread, once: from now on, requests that reach the form's window are carried out,
// each only if the button is enabled when its turn comes. Returns the message type to send them
// with.
unsigned long AcceptButtonRequests(TForm &form);

// On the accessibility thread: sends requests over a connection of its own to the display, made
// at the first request.
class ButtonRequestSender {
public:
    ButtonRequestSender(std::string displayName, unsigned long messageType);
    ~ButtonRequestSender();
    ButtonRequestSender(const ButtonRequestSender &) = delete;
    ButtonRequestSender &operator=(const ButtonRequestSender &) = delete;

    // Asks for `request` of the button at `index` in tab order, on the form's X window. False when
    // the display cannot be reached.
    bool Send(unsigned long window, ButtonRequest request, int index);

private:
    std::string displayName_;
    unsigned long messageType_;
    xcb_connection_t *connection_ = nullptr;
};
