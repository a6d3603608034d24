/*
 * Gives the tests a blocking, polled view of AT-SPI. As pump() turns the default GLib main
 * context, libatspi calls back into record() and KeyListening::Heard(), which append to two
 * vectors that are never trimmed. A position in the events therefore stays valid: a test takes
 * mark(), does something, and hands the mark to events() or waitEvent(). The questions about an
 * object are calls of their own, where Check() turns a GError into an exception.
 */
#include "ScreenReader.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

using namespace std::chrono_literals;

// What the tests listen to.
constexpr const char *EventTypes[] = {
    "object:state-changed:enabled",
    "object:state-changed:focused",
    "object:state-changed:busy",
    "object:state-changed:active",
    "object:state-changed:showing",
    "object:property-change:accessible-name",
    "object:bounds-changed",
    "window:activate",
    "window:deactivate",
    "focus:",
};

// Throws what a failed call says.
void Check(GError *error, const char *what) {
    if (error == nullptr)
        return;
    // The message belongs to the GError, so it is copied before the error is freed.
    const std::string message = std::string(what) + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
}

} // namespace

ScreenReader &ScreenReader::get() {
    // Ends with the process, and its buses with it.
    static ScreenReader reader;
    return reader;
}

// bus_ is a member, so it is built before this body and its address is ready to export. The
// variable has to be set before atspi_init(), and the final 1 makes it replace a session bus
// inherited from the environment.
ScreenReader::ScreenReader() {
    // libatspi finds the accessibility bus through the session bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    // 0 means set up now and 1 means it was set up already; either will do.
    if (atspi_init() > 1)
        throw std::runtime_error("cannot set up libatspi");
    // A call the program does not answer fails after a while instead of waiting for good.
    atspi_set_timeout(5000, 10000);
    // One listener serves all the event types. It keeps `this` as a raw pointer, which holds
    // because the only instance is the static one in get().
    AtspiEventListener *listener = atspi_event_listener_new(record, this, nullptr);
    for (const char *type : EventTypes) {
        GError *error = nullptr;
        atspi_event_listener_register(listener, type, &error);
        Check(error, type);
    }
}

void ScreenReader::record(AtspiEvent *event, void *self) {
    auto &reader = *static_cast<ScreenReader *>(self);
    Event recorded{event->type != nullptr ? event->type : "",
                   event->source,
                   event->detail1,
                   "",
                   std::nullopt,
                   Clock::now()};
    // What any_data holds depends on the event, so its type is tested before it is read. Events
    // with neither a string nor a rectangle leave both fields empty.
    if (G_VALUE_HOLDS_STRING(&event->any_data) && g_value_get_string(&event->any_data) != nullptr)
        recorded.text = g_value_get_string(&event->any_data);
    if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_RECT))
        if (const auto *rect = static_cast<const AtspiRect *>(g_value_get_boxed(&event->any_data)))
            recorded.bounds = xharness::Rect{rect->x, rect->y, rect->width, rect->height};
    // Kept for good: a test compares it with the objects it holds, which libatspi keeps as one.
    if (recorded.source != nullptr)
        g_object_ref(recorded.source);
    reader.events_.push_back(std::move(recorded));
    // Comes last: freeing the event drops its own reference to the source, so the one kept for the
    // record must be taken before.
    g_boxed_free(atspi_event_get_type(), event);
}

void ScreenReader::pump() {
    // FALSE means do not block: the loop handles what is pending and returns at once when there is
    // nothing.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool ScreenReader::pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto giveUp = Clock::now() + timeout;
    for (;;) {
        pump();
        // Asked after pumping and before the deadline is looked at, so `done` is tried at least
        // once, even with a zero timeout.
        if (done())
            return true;
        if (Clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

namespace {

// Every combination of the modifiers a key event can carry: a listener hears only keys whose
// modifiers are one of those it named.
constexpr AtspiKeyMaskType ModifierCombinations = 256;
// The event types are plain numbers, so each is shifted to its own bit: pressed is 0 and released
// is 1, which gives 1 | 2 = 3.
constexpr AtspiKeyEventMask PressesAndReleases =
    (1U << ATSPI_KEY_PRESSED_EVENT) | (1U << ATSPI_KEY_RELEASED_EVENT);

} // namespace

// libatspi gets a raw pointer to this object, so it must stay at one address while it listens.
// take_ is initialized before listener_, so it is ready before a key can be heard.
ScreenReader::KeyListening::KeyListening(KeyTaker take)
    : take_(std::move(take)), listener_(atspi_device_listener_new(Heard, this, nullptr)) {
    // Eight modifier bits make 2^8 = 256 masks, from 0 (none) to 255 (all), and each is registered
    // separately.
    for (AtspiKeyMaskType modifiers = 0; modifiers < ModifierCombinations; ++modifiers) {
        GError *error = nullptr;
        // The null key set stands for all keys. Synchronous and can-consume together make the
        // program wait for Heard()'s answer, which may keep the key from it.
        atspi_register_keystroke_listener(
            listener_, nullptr, modifiers, PressesAndReleases,
            static_cast<AtspiKeyListenerSyncType>(ATSPI_KEYLISTENER_SYNCHRONOUS |
                                                  ATSPI_KEYLISTENER_CANCONSUME),
            &error);
        Check(error, "listening to keys");
    }
}

ScreenReader::KeyListening::~KeyListening() {
    // Undoes the registrations mask for mask, with the same arguments. Errors are not asked for,
    // since a destructor has no good way to report them.
    for (AtspiKeyMaskType modifiers = 0; modifiers < ModifierCombinations; ++modifiers)
        atspi_deregister_keystroke_listener(listener_, nullptr, modifiers, PressesAndReleases,
                                            nullptr);
    g_object_unref(listener_);
}

gboolean ScreenReader::KeyListening::Heard(AtspiDeviceEvent *event, void *self) {
    Key key{event->type == ATSPI_KEY_PRESSED_EVENT,
            static_cast<unsigned>(event->id),
            event->event_string != nullptr ? event->event_string : "",
            event->timestamp,
            false,
            Clock::now()};
    // The taker sees the key with `taken` still false. Its answer is stored before the key is
    // recorded, so keys() shows the outcome, and the record outlives this KeyListening.
    key.taken = static_cast<KeyListening *>(self)->take_(key);
    get().keys_.push_back(key);
    // The listener's own copy of the event.
    g_boxed_free(atspi_device_event_get_type(), event);
    return key.taken ? TRUE : FALSE;
}

// The reference is to the live vector: later pumping can add keys and move the elements, so
// pointers and iterators into it do not last.
const std::vector<ScreenReader::Key> &ScreenReader::keys() {
    pump();
    return keys_;
}

std::vector<ScreenReader::Event> ScreenReader::events(std::size_t from) {
    pump();
    // A mark equal to the size means nothing new. With 15 events recorded, a mark of 12 yields
    // those at 12, 13 and 14.
    if (from >= events_.size())
        return {};
    return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()};
}

// Pumping first puts events that are already waiting before the mark, so they are not taken for
// results of what the test does next.
std::size_t ScreenReader::mark() {
    pump();
    return events_.size();
}

std::optional<ScreenReader::Event>
ScreenReader::waitEvent(std::size_t from, const std::function<bool(const Event &)> &match,
                        std::chrono::milliseconds timeout) {
    const auto giveUp = Clock::now() + timeout;
    for (;;) {
        pump();
        for (std::size_t i = from; i < events_.size(); ++i)
            if (match(events_[i]))
                return events_[i];
        // Events that did not match are not offered again, so `match` should judge by the event
        // alone: one that turns true later for an old event goes unnoticed.
        from = events_.size();
        if (Clock::now() > giveUp)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

bool ScreenReader::lists(pid_t pid) {
    AtspiAccessible *desktop = atspi_get_desktop(0);
    // Without this the child count could come from libatspi's cache and miss a program that has
    // just come or gone.
    atspi_accessible_clear_cache(desktop);
    bool found = false;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !found; ++i) {
        // An application can leave between the count and this call, so a null child is skipped.
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app == nullptr)
            continue;
        found = static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid;
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

Accessible ScreenReader::application(pid_t pid, std::chrono::milliseconds timeout) {
    const auto giveUp = Clock::now() + timeout;
    // Looks at least once, even with a zero timeout, then about every 20 ms.
    do {
        pump();
        AtspiAccessible *desktop = atspi_get_desktop(0);
        atspi_accessible_clear_cache(desktop);
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < count; ++i) {
            Accessible app(atspi_accessible_get_child_at_index(desktop, i, nullptr));
            // Accessible releases each application that does not match at the end of its turn; the
            // one that does is moved out to the caller. The desktop is a raw pointer and is
            // released by hand on both ways out.
            if (app &&
                static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) == pid) {
                g_object_unref(desktop);
                return app;
            }
        }
        g_object_unref(desktop);
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < giveUp);
    return nullptr;
}

std::string ScreenReader::name(AtspiAccessible *object) {
    atspi_accessible_clear_cache(object);
    GError *error = nullptr;
    gchar *name = atspi_accessible_get_name(object, &error);
    Check(error, "name");
    // The returned string is the caller's to free, hence the copy; a null name becomes an empty
    // one.
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
}

AtspiRole ScreenReader::role(AtspiAccessible *object) {
    atspi_accessible_clear_cache(object);
    GError *error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &error);
    Check(error, "role");
    return role;
}

std::set<AtspiStateType> ScreenReader::states(AtspiAccessible *object) {
    atspi_accessible_clear_cache(object);
    AtspiStateSet *set = atspi_accessible_get_state_set(object);
    std::set<AtspiStateType> states;
    // The array is a separate allocation from the set, so both are released once the values are
    // copied.
    GArray *array = atspi_state_set_get_states(set);
    for (guint i = 0; i < array->len; ++i)
        states.insert(g_array_index(array, AtspiStateType, i));
    g_array_free(array, TRUE);
    g_object_unref(set);
    return states;
}

// Fetches the whole set each time, so two calls may see different moments; to test states
// together, call states() once.
bool ScreenReader::has(AtspiAccessible *object, AtspiStateType state) {
    return states(object).count(state) != 0;
}

int ScreenReader::childCount(AtspiAccessible *object) {
    atspi_accessible_clear_cache(object);
    GError *error = nullptr;
    const int count = atspi_accessible_get_child_count(object, &error);
    Check(error, "child count");
    return count;
}

Accessible ScreenReader::child(AtspiAccessible *object, int index) {
    GError *error = nullptr;
    // Owned from the start, so nothing leaks if a check below throws. A null child without an
    // error throws as well, so callers always get an object.
    Accessible child(atspi_accessible_get_child_at_index(object, index, &error));
    Check(error, "child");
    if (!child)
        throw std::runtime_error("no child " + std::to_string(index));
    return child;
}

xharness::Rect ScreenReader::extents(AtspiAccessible *object, AtspiCoordType type) {
    AtspiComponent *component = atspi_accessible_get_component_iface(object);
    if (component == nullptr)
        throw std::runtime_error("no component");
    GError *error = nullptr;
    AtspiRect *rect = atspi_component_get_extents(component, type, &error);
    // Released before Check(), which may throw.
    g_object_unref(component);
    Check(error, "extents");
    const xharness::Rect result{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    return result;
}

std::string ScreenReader::text(AtspiAccessible *object) {
    AtspiText *text = atspi_accessible_get_text_iface(object);
    if (text == nullptr)
        throw std::runtime_error("no text");
    GError *error = nullptr;
    // From offset 0 to -1, which stands for the end of the text.
    gchar *characters = atspi_text_get_text(text, 0, -1, &error);
    g_object_unref(text);
    Check(error, "text");
    std::string result = characters != nullptr ? characters : "";
    g_free(characters);
    return result;
}

std::vector<std::string> ScreenReader::actions(AtspiAccessible *object) {
    std::vector<std::string> names;
    AtspiAction *action = atspi_accessible_get_action_iface(object);
    // No action interface just means an empty list here, whereas act() throws for it.
    if (action == nullptr)
        return names;
    const int count = atspi_action_get_n_actions(action, nullptr);
    for (int i = 0; i < count; ++i) {
        gchar *name = atspi_action_get_action_name(action, i, nullptr);
        // An unnamed action still gets an entry, so a position in the list remains the action's
        // index.
        names.emplace_back(name != nullptr ? name : "");
        g_free(name);
    }
    g_object_unref(action);
    return names;
}

bool ScreenReader::act(AtspiAccessible *object) {
    AtspiAction *action = atspi_accessible_get_action_iface(object);
    if (action == nullptr)
        throw std::runtime_error("no action");
    GError *error = nullptr;
    const gboolean done = atspi_action_do_action(action, 0, &error);
    g_object_unref(action);
    Check(error, "action");
    // False is the program's own refusal; a call that failed has already thrown.
    return done != FALSE;
}

} // namespace e2e
