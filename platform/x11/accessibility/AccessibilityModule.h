// What the program and its accessibility module ask of each other. The module, loaded at run
// time and only when screen readers are to be served, holds everything that needs ATK, the AT-SPI
// bridge, GLib and D-Bus: a program that serves none loads none of them. Both are built together,
// with one compiler and one standard library, so the two talk C++.
#pragma once

#include "ButtonRequests.h"
#include "DrawnText.h"
#include "FormDescription.h"
#include "KeyVerdicts.h"

#include <optional>
#include <string>

// The program's side, which the module calls on the accessibility thread.
class AccessibilityHost {
public:
    virtual ~AccessibilityHost() = default;

    // The form's newest description, if it was handed over since the last call.
    virtual std::optional<FormDescription> TakeDescription() = 0;
    // The moments worth announcing that came since the last call.
    struct Moments {
        bool any = false;
        bool stopped = false; // a worker was suspended, or a run ended
    };
    virtual Moments TakeMoments() = 0;
    // Whether the program is ending.
    virtual bool StopAsked() = 0;
    // What the runs drew last.
    virtual DrawnTextView LastDrawn() = 0;
    // Carries a button's request to the GUI thread; false when it cannot.
    virtual bool Request(unsigned long window, ButtonRequest request, int index) = 0;
    // Says why screen readers may not see the window: once, on one line, whatever comes after.
    virtual void Report(const char *reason) = 0;

    // The display the program shows its window on.
    virtual std::string DisplayName() = 0;
    // Every key of the form's window after the server's time `since` will be decided.
    virtual void WatchKeys(std::uint32_t since) = 0;
    // No more keys will be decided.
    virtual void StopWatchingKeys() = 0;
    // What became of a key of the form's window: whether the screen reader took it.
    virtual void DecideKey(const KeyStroke &key, bool taken) = 0;
};

// The module's side.
class AccessibilityService {
public:
    virtual ~AccessibilityService() = default;

    // On any thread: something was handed over, or the end is asked for.
    virtual void Wake() = 0;
    // On the accessibility thread: serves screen readers until the end is asked for; returns at
    // once when there is no accessibility bus to serve on.
    virtual void Serve() = 0;
};

// The module's one export, by this name: a service for the application `name`.
constexpr const char *AccessibilityServiceFactory = "ThreaddemoAccessibilityService";
extern "C" AccessibilityService *ThreaddemoAccessibilityService(AccessibilityHost *host,
                                                                const char *name);
