// A session bus of the tests' own, as a desktop session has one, with or without the accessibility
// bus and its registry on it (the AT-SPI bus launcher, started at once), and what can be asked of
// a bus from outside: who is on it.
#pragma once

#include "Process.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

class AccessibilityBus {
public:
    enum class Registry { Running, Missing };

    // Starts a session bus, and with Registry::Running the launcher, and waits until the
    // accessibility bus is there. Each is tried twice; throws std::runtime_error, naming the one
    // that did not come up and why, when it does not.
    explicit AccessibilityBus(Registry registry = Registry::Running);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;

    // DBUS_SESSION_BUS_ADDRESS for a program on it.
    const std::string &address() const { return address_; }
    // The accessibility bus the launcher made, "" without one.
    const std::string &accessibilityAddress() const { return accessibilityAddress_; }

    // The registry's process, 0 when none runs: the accessibility bus starts it for the first
    // client that asks for it.
    pid_t registry() const;

    // Ends the session bus and the launcher with its accessibility bus and registry, at once, as a
    // crash or a session's end does.
    void kill();

private:
    std::string directory_;
    std::string address_;
    std::string accessibilityAddress_;
    std::optional<xharness::Process> daemon_;
    std::optional<xharness::Process> launcher_;
};

// The processes with a connection to the bus at `address`, asked of the bus itself; empty when it
// cannot be reached.
std::vector<pid_t> BusClients(const std::string &address);

// Waits until process `pid` has a connection to the bus at `address`.
bool WaitForBusClient(const std::string &address, pid_t pid, std::chrono::milliseconds timeout);

} // namespace e2e
