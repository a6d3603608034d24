#include "AccessibleToolkit.h"

#include <FL/Enumerations.H>

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace {

AtkObject *root = nullptr;

AtkObject *GetRoot() {
    return root;
}

const gchar *GetToolkitName() {
    return "FLTK";
}

// What follows is never destroyed: when the bridge is slow to leave the bus at the program's end,
// the accessibility thread is left to end with the process, and may still ask for it while the
// main thread runs the destructors of statics.

// The version built against, known without asking FLTK, which belongs to the GUI thread.
const gchar *GetToolkitVersion() {
    static const std::string *const version =
        new std::string(std::to_string(FL_MAJOR_VERSION) + "." + std::to_string(FL_MINOR_VERSION) +
                        "." + std::to_string(FL_PATCH_VERSION));
    return version->c_str();
}

// Listeners by the number they were given: the signal and the emission hook on it.
std::map<guint, std::pair<guint, gulong>> &Listeners() {
    static auto *const listeners = new std::map<guint, std::pair<guint, gulong>>;
    return *listeners;
}

// What to do when the bridge begins to listen to the objects' signals.
std::function<void()> &OnListening() {
    static auto *const onListening = new std::function<void()>;
    return *onListening;
}

// The bridge names what it listens to as "Toolkit:Type:signal", such as
// "Gtk:AtkObject:state-change": every emission of that signal of that ATK type, on any object.
// The old "window:create" form it tries first is refused, so that it listens to AtkWindow's
// signals instead. Returns 0 when there is no such signal.
guint AddGlobalEventListener(GSignalEmissionHook listener, const gchar *eventType) {
    gchar **parts = g_strsplit(eventType, ":", 3);
    guint signal = 0;
    if (g_strv_length(parts) == 3) {
        const GType type = g_type_from_name(parts[1]);
        if (type != G_TYPE_INVALID) {
            // A class's or an interface's signals exist once it is initialised.
            if (G_TYPE_IS_INTERFACE(type))
                g_type_default_interface_ref(type);
            else if (G_TYPE_IS_CLASSED(type))
                g_type_class_ref(type);
            signal = g_signal_lookup(parts[2], type);
        }
    }
    g_strfreev(parts);
    if (signal == 0)
        return 0;
    static guint lastId = 0;
    const guint id = ++lastId;
    const bool first = Listeners().empty();
    Listeners()[id] = {signal, g_signal_add_emission_hook(signal, 0, listener, nullptr, nullptr)};
    if (first && OnListening())
        OnListening()();
    return id;
}

void RemoveGlobalEventListener(guint id) {
    auto &listeners = Listeners();
    const auto listener = listeners.find(id);
    if (listener == listeners.end())
        return;
    g_signal_remove_emission_hook(listener->second.first, listener->second.second);
    listeners.erase(listener);
}

// Key listeners by the number they were given: the bridge's, while a screen reader listens.
std::map<guint, std::pair<AtkKeySnoopFunc, gpointer>> &KeyListeners() {
    static auto *const listeners = new std::map<guint, std::pair<AtkKeySnoopFunc, gpointer>>;
    return *listeners;
}

guint AddKeyEventListener(AtkKeySnoopFunc listener, gpointer data) {
    static guint lastId = 0;
    const guint id = ++lastId;
    KeyListeners()[id] = {listener, data};
    return id;
}

void RemoveKeyEventListener(guint id) {
    KeyListeners().erase(id);
}

} // namespace

bool KeysListenedTo() {
    return !KeyListeners().empty();
}

bool OfferKey(AtkKeyEventStruct &event) {
    // A listener may add or remove listeners while it runs (the bridge's waits for the answer in
    // a loop of its own, in which a screen reader may come or go): each is called from a copy.
    const auto listeners = KeyListeners();
    for (const auto &[id, listener] : listeners)
        if (listener.first(&event, listener.second) != 0)
            return true;
    return false;
}

void InstallAccessibleToolkit(AtkObject *rootObject, std::function<void()> onListening) {
    root = rootObject;
    OnListening() = std::move(onListening);
    auto *util = static_cast<AtkUtilClass *>(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = GetRoot;
    util->get_toolkit_name = GetToolkitName;
    util->get_toolkit_version = GetToolkitVersion;
    util->add_global_event_listener = AddGlobalEventListener;
    util->remove_global_event_listener = RemoveGlobalEventListener;
    util->add_key_event_listener = AddKeyEventListener;
    util->remove_key_event_listener = RemoveKeyEventListener;
    // The class stays referenced, with its hooks, for as long as the program runs.
}
