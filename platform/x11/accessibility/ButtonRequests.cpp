/*
 * Passes a button's request between threads as an X client message: ButtonRequestSender posts it,
 * and a handler in FLTK's event loop picks it out and works the button. Both ends must use the
 * atom that AcceptButtonRequests returns, so that call comes before a sender is made. Slot 0 of
 * the message holds the request, slot 1 the button's index.
 */
#include "ButtonRequests.h"

#include "Forms.h"
#include "window/ButtonWidget.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

TForm *requestsForm = nullptr;
Atom requestType = 0;

// Returns 0 to let FLTK go on with an event that is not a request, and 1 to end its handling, even
// when the index fits no button or the button is disabled.
int OnSystemEvent(void *event, void *) {
    const XEvent &x = *static_cast<const XEvent *>(event);
    if (x.type != ClientMessage || x.xclient.message_type != requestType ||
        requestsForm == nullptr || x.xclient.window != requestsForm->Handle ||
        x.xclient.format != 32)
        return 0;
    const auto &buttons = requestsForm->Buttons();
    const long index = x.xclient.data.l[1];
    if (index < 0 || index >= static_cast<long>(buttons.size()))
        return 1;
    TButton &button = *buttons[static_cast<std::size_t>(index)];
    if (!button.GetEnabled())
        return 1;
    // As a click with the mouse: the button takes the focus, then it is clicked.
    button.TakeFocus();
    // A value other than Click ends here, with the focus moved and nothing clicked.
    if (x.xclient.data.l[0] == static_cast<long>(ButtonRequest::Click))
        button.Click();
    return 1;
}

} // namespace

unsigned long AcceptButtonRequests(TForm &form) {
    // Later calls only change the form, so the handler is not added twice. The display must be
    // open by the first.
    if (requestsForm == nullptr) {
        requestType = XInternAtom(fl_display, "_THREADDEMO_BUTTON_REQUEST", False);
        Fl::add_system_handler(OnSystemEvent, nullptr);
    }
    requestsForm = &form;
    return requestType;
}

ButtonRequestSender::ButtonRequestSender(std::string displayName, unsigned long messageType)
    : displayName_(std::move(displayName)), messageType_(messageType) {}

ButtonRequestSender::~ButtonRequestSender() {
    if (connection_ != nullptr)
        xcb_disconnect(connection_);
}

bool ButtonRequestSender::Send(unsigned long window, ButtonRequest request, int index) {
    if (connection_ == nullptr) {
        xcb_connection_t *xcb = xcb_connect(displayName_.c_str(), nullptr);
        // XCB returns an object even when connecting fails, and it must still be released. The
        // member stays null, so the next request tries again.
        if (xcb_connection_has_error(xcb) != 0) {
            xcb_disconnect(xcb);
            return false;
        }
        connection_ = xcb;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window);
    message.type = static_cast<xcb_atom_t>(messageType_);
    message.data.data32[0] = static_cast<std::uint32_t>(request);
    message.data.data32[1] = static_cast<std::uint32_t>(index);
    // With no event mask the server gives it to the client that made the window: the GUI thread.
    char event[32];
    std::memcpy(event, &message, sizeof event);
    xcb_send_event(connection_, 0, message.window, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(connection_);
    // Errors (the window gone) are of no interest; they are read off now and then.
    while (xcb_generic_event_t *answer = xcb_poll_for_event(connection_))
        std::free(answer);
    // True means the connection still stands, not that the button was clicked.
    return xcb_connection_has_error(connection_) == 0;
}
