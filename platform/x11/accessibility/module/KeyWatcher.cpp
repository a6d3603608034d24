#include "KeyWatcher.h"

#include "AccessibleToolkit.h"
#include "accessibility/AccessibilityModule.h"
#include "accessibility/KeyVerdicts.h"

#include <glib-unix.h>
#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Free {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, Free>;

// The bridge waits half a second for the registry's answer on a key, and takes none for no.
constexpr auto Unanswered = std::chrono::milliseconds(450);

// The X keyboard extension, which libxcb knows by name; its requests are written here, as only two
// are needed.
xcb_extension_t Xkb = {"XKEYBOARD", 0};

// Sends an XKB request, `body` with room for the header that libxcb fills in, and drops the reply.
template <typename Request>
void AskXkb(xcb_connection_t *connection, std::uint8_t opcode, Request &body) {
    iovec parts[4] = {};
    parts[2].iov_base = &body;
    parts[2].iov_len = sizeof body;
    const xcb_protocol_request_t request = {1, &Xkb, opcode, 0};
    const unsigned sequence =
        xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &request);
    if (sequence != 0)
        std::free(xcb_wait_for_reply(connection, sequence, nullptr));
}

// A held key repeats, for this connection, as presses alone, with no release before each, as the
// GUI thread is told (XkbSetDetectableAutoRepeat): both see the same keys. Without it, a press of a
// key the server holds down already comes as a release and a press.
void DetectAutoRepeat(xcb_connection_t *connection) {
    const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection, &Xkb);
    if (xkb == nullptr || xkb->present == 0)
        return;
    struct {
        std::uint8_t major, minor;
        std::uint16_t length;
        std::uint16_t wantedMajor = 1, wantedMinor = 0;
    } use{};
    AskXkb(connection, 0, use); // UseExtension
    struct {
        std::uint8_t major, minor;
        std::uint16_t length;
        std::uint16_t device = 0x100; // the core keyboard
        std::uint16_t pad = 0;
        std::uint32_t change = 1, value = 1; // detectable auto-repeat
        std::uint32_t controlsToChange = 0, autoControls = 0, autoControlValues = 0;
    } flags{};
    AskXkb(connection, 21, flags); // PerClientFlags
}

} // namespace

KeyWatcher::KeyWatcher(std::string displayName, AccessibilityHost &host, GMainContext *context)
    : displayName_(std::move(displayName)), host_(host), context_(context) {}

KeyWatcher::~KeyWatcher() {
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    if (connection_ != nullptr)
        xcb_disconnect(connection_);
}

void KeyWatcher::Follow(unsigned long window) {
    const auto wanted = static_cast<xcb_window_t>(window);
    if (wanted == window_ || failed_ || (connection_ == nullptr && !Connect()))
        return;
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    const std::uint32_t keys = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    // Errors, such as a window that is gone, come back as events, and are passed over.
    if (window_ != 0)
        xcb_change_window_attributes(connection_, window_, XCB_CW_EVENT_MASK, &none);
    window_ = wanted;
    if (window_ == 0) {
        host_.StopWatchingKeys();
        xcb_flush(connection_);
        return;
    }
    xcb_change_window_attributes(connection_, window_, XCB_CW_EVENT_MASK, &keys);
    // The server's time once it watches: every key after it will be seen here.
    // As the drawing contexts ask for it: nothing appended to a property of the clock's.
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, clock_, XCB_ATOM_INTEGER,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
    ++startsAwaited_;
    xcb_flush(connection_);
}

bool KeyWatcher::Connect() {
    xcb_connection_t *connection = xcb_connect(displayName_.c_str(), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        GiveUp("cannot watch the keys: the display cannot be reached");
        return false;
    }
    connection_ = connection;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    clock_ = xcb_generate_id(connection_);
    // Never mapped, and left alone by window managers.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection_, 0, clock_, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    LoadKeyboard();
    DetectAutoRepeat(connection_);

    source_ = g_unix_fd_source_new(xcb_get_file_descriptor(connection_), G_IO_IN);
    const GUnixFDSourceFunc read = [](gint, GIOCondition, gpointer self) {
        static_cast<KeyWatcher *>(self)->Read();
        return gboolean{G_SOURCE_CONTINUE};
    };
    // A source of this kind calls back with its own arguments, through GLib's general type.
    g_source_set_callback(source_, G_SOURCE_FUNC(read), this, nullptr);
    g_source_attach(source_, context_);
    return true;
}

void KeyWatcher::LoadKeyboard() {
    const xcb_setup_t *setup = xcb_get_setup(connection_);
    const auto mappingCookie = xcb_get_keyboard_mapping(
        connection_, setup->min_keycode,
        static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
    const auto modifiersCookie = xcb_get_modifier_mapping(connection_);
    const Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(connection_, mappingCookie, nullptr));
    const Reply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(connection_, modifiersCookie, nullptr));
    if (!mapping || !modifiers)
        return;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    keyboard_.Load(
        setup->min_keycode, mapping->keysyms_per_keycode,
        {keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping.get())},
        modifiers->keycodes_per_modifier,
        {keycodes, keycodes + xcb_get_modifier_mapping_keycodes_length(modifiers.get())});
}

void KeyWatcher::Read() {
    while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            const auto &key = *reinterpret_cast<const xcb_key_press_event_t *>(event.get());
            if (key.event != window_)
                break;
            const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
            Offer(key, press);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto &changed =
                *reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
            // The answer to the last change of window watched: all of them are in force.
            if (changed.window == clock_ && startsAwaited_ > 0 && --startsAwaited_ == 0)
                host_.WatchKeys(changed.time);
            break;
        }
        case XCB_MAPPING_NOTIFY:
            if (reinterpret_cast<const xcb_mapping_notify_event_t *>(event.get())->request !=
                XCB_MAPPING_POINTER)
                LoadKeyboard();
            break;
        default:
            break;
        }
    }
    if (xcb_connection_has_error(connection_) != 0)
        GiveUp("the display closed the connection that watched the keys");
}

void KeyWatcher::Offer(const xcb_key_press_event_t &event, bool press) {
    bool taken = false;
    if (KeysListenedTo()) {
        const std::uint32_t keysym = keyboard_.Keysym(event.detail, event.state);
        std::string text = KeyText(keysym);
        AtkKeyEventStruct key{};
        key.type = press ? ATK_KEY_EVENT_PRESS : ATK_KEY_EVENT_RELEASE;
        key.state = event.state;
        key.keyval = keysym;
        key.length = static_cast<gint>(text.size());
        key.string = text.data();
        key.keycode = event.detail;
        key.timestamp = event.time;
        const auto offered = std::chrono::steady_clock::now();
        taken = OfferKey(key);
        if (!taken && std::chrono::steady_clock::now() - offered >= Unanswered)
            host_.Report("the screen reader did not answer for a key within half a second; the "
                         "program took it");
    }
    host_.DecideKey({event.time, event.detail, press}, taken);
}

void KeyWatcher::GiveUp(const char *reason) {
    failed_ = true;
    host_.StopWatchingKeys();
    host_.Report(reason);
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_source_unref(source_);
        source_ = nullptr;
    }
}
