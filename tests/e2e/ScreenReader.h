// A screen reader's view of the program, from another process, over AT-SPI (libatspi): the
// objects of an application, what they say when asked, their actions, and the events they send.
//
// libatspi connects once per process, so a process has one ScreenReader, on one session bus of its
// own with the accessibility bus and registry on it; every test of the process shares them. It
// listens to the events the tests look at from the start, before any program is started, so that
// a program learns of the listeners as it registers and sends every event from its first.
#pragma once

#include "AccessibilityBus.h"
#include "Display.h"

#include <atspi/atspi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

struct GObjectUnref {
    void operator()(void *object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, GObjectUnref>;

class ScreenReader {
public:
    using Clock = std::chrono::steady_clock;

    struct Event {
        std::string type;                     // "object:state-changed:enabled", "focus:", ...
        AtspiAccessible *source;              // compared with the objects a test holds
        int detail1 = 0;                      // for a state change: 1 set, 0 cleared
        std::string text;                     // a name change's new name
        std::optional<xharness::Rect> bounds; // a bounds change's new place, on the screen
        Clock::time_point at;
    };

    // The one of this process, set up at the first call.
    static ScreenReader &get();

    const AccessibilityBus &bus() const { return bus_; }

    // The application of process `pid` once the registry lists it; nullptr after `timeout`.
    Accessible application(pid_t pid, std::chrono::milliseconds timeout);
    // Whether the registry lists an application of process `pid` now.
    bool lists(pid_t pid);

    // Hands libatspi what came in: the events are recorded, and keys offered are answered.
    void pump();
    // Pumps until `done`; false when it is not so after `timeout`.
    bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);
    // Everything recorded since the index `from`; pumps first.
    std::vector<Event> events(std::size_t from = 0);
    std::size_t mark();
    // Waits, pumping, until an event since `from` satisfies `match`.
    std::optional<Event> waitEvent(std::size_t from,
                                   const std::function<bool(const Event &)> &match,
                                   std::chrono::milliseconds timeout);

    // What an object says when asked, each a call to the program (nothing a cache kept). They
    // throw std::runtime_error when the call fails.
    static std::string name(AtspiAccessible *object);
    static AtspiRole role(AtspiAccessible *object);
    static std::set<AtspiStateType> states(AtspiAccessible *object);
    static bool has(AtspiAccessible *object, AtspiStateType state);
    static int childCount(AtspiAccessible *object);
    static Accessible child(AtspiAccessible *object, int index);
    static xharness::Rect extents(AtspiAccessible *object,
                                  AtspiCoordType type = ATSPI_COORD_TYPE_SCREEN);
    static std::string text(AtspiAccessible *object);
    static std::vector<std::string> actions(AtspiAccessible *object);
    // The first action ("click"), and what the program answered.
    static bool act(AtspiAccessible *object);

    // A key as a program offered it to this screen reader.
    struct Key {
        bool press = false;
        unsigned keysym = 0;
        std::string text;  // the character, or the key's name ("KP_Enter")
        unsigned time = 0; // the X server's
        bool taken = false;
        Clock::time_point at;
    };
    using KeyTaker = std::function<bool(const Key &)>;
    // While it lives, the keys a program offers are this screen reader's to take, as Orca takes
    // them: it listens to every key, with any modifiers, and answers for each at once (while it
    // is pumped), taking those that `take` says. The keys are recorded in keys().
    class KeyListening {
    public:
        explicit KeyListening(KeyTaker take);
        ~KeyListening();
        KeyListening(const KeyListening &) = delete;
        KeyListening &operator=(const KeyListening &) = delete;

    private:
        static gboolean Heard(AtspiDeviceEvent *event, void *self);
        KeyTaker take_;
        AtspiDeviceListener *listener_;
    };
    // The keys offered so far; pumps first.
    const std::vector<Key> &keys();

private:
    ScreenReader();
    static void record(AtspiEvent *event, void *self);

    AccessibilityBus bus_;
    std::vector<Event> events_;
    std::vector<Key> keys_;
};

} // namespace e2e
