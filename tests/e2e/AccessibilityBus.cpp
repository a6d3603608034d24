/*
 * Runs a private session bus from a configuration written into a fresh directory under /tmp, and
 * asks buses over libdbus who is on them. The constructor starts the daemon, takes the address it
 * prints, and hands that address to the launcher, which it then polls for the accessibility bus's
 * address. The two addresses are the state the rest works from: an empty accessibility address
 * means there is no such bus to ask. Killing looks up the registry's process while its bus still
 * answers, and the destructor kills before it removes the directory.
 */
#include "AccessibilityBus.h"

#include "Startup.h"
#include "Wait.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <stdexcept>

namespace e2e {

namespace {

using namespace std::chrono_literals;

// A session bus that lets everyone do everything and starts no service of its own.
constexpr const char *BusConfiguration = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// libdbus wants a private connection closed before its last reference is dropped. unique_ptr skips
// the deleter for null, so a failed open needs no case here.
struct ConnectionCloser {
    void operator()(DBusConnection *connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

// Gives a connection of the caller's own, or null when the address cannot be reached or the bus
// refuses the registration. Registering comes first because a bus takes no other call from a
// client that has not said hello. Unlike dbus_bus_get, this does not make libdbus exit the process
// when the bus goes away.
Connection Connect(const std::string &address) {
    DBusError error;
    dbus_error_init(&error);
    Connection connection(dbus_connection_open_private(address.c_str(), &error));
    if (connection && !dbus_bus_register(connection.get(), &error))
        connection.reset();
    dbus_error_free(&error);
    return connection;
}

struct MessageUnref {
    void operator()(DBusMessage *message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Calls a method of the bus itself, or of `destination`, and waits for the answer.
Message Call(DBusConnection *connection, const char *destination, const char *path,
             const char *interface, const char *method, const char *argument = nullptr) {
    Message call(dbus_message_new_method_call(destination, path, interface, method));
    if (argument != nullptr)
        dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    // Null stands for an error reply, a lost connection or 2000 ms without an answer; callers see
    // no difference between them.
    Message reply(dbus_connection_send_with_reply_and_block(connection, call.get(), 2000, &error));
    dbus_error_free(&error);
    return reply;
}

Message CallBus(DBusConnection *connection, const char *method, const char *argument = nullptr) {
    return Call(connection, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method,
                argument);
}

} // namespace

AccessibilityBus::AccessibilityBus(Registry registry) {
    char pattern[] = "/tmp/threaddemo-bus-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot make a directory for the bus");
    directory_ = pattern;
    const std::string configuration = directory_ + "/session.conf";
    // The temporary stream is flushed and closed at the end of this statement, so the daemon finds
    // the whole file.
    std::ofstream(configuration) << BusConfiguration;

    xharness::startTrying("the session bus (dbus-daemon)", [&] {
        daemon_.emplace("dbus-daemon", std::vector<std::string>{"--config-file=" + configuration,
                                                                "--nofork", "--print-address=1"});
        constexpr auto timeout = 10s;
        // The newline marks a completely printed address; a daemon that has exited ends the wait
        // early.
        xharness::waitUntil(
            [&] {
                return daemon_->output().find('\n') != std::string::npos || !daemon_->running();
            },
            timeout);
        const std::string printed = daemon_->output();
        if (printed.find('\n') != std::string::npos && daemon_->running()) {
            address_ = printed.substr(0, printed.find('\n'));
            return;
        }
        // Both texts are read before the reset, which destroys the process object they come from.
        const std::string why = xharness::whyNotUp(*daemon_, timeout);
        const std::string log = daemon_->errors();
        daemon_.reset();
        throw xharness::NotUp(why, log);
    });
    if (registry == Registry::Missing)
        return;

    // Without a display, so that it tells the accessibility bus on this bus only, not on the
    // root window of the display that all the tests share; and with a runtime directory of its
    // own for that bus's socket, which is otherwise one for each user.
    xharness::startTrying("the accessibility bus (at-spi-bus-launcher)", [&] {
        launcher_.emplace("env",
                          std::vector<std::string>{"-u", "DISPLAY",
                                                   "/usr/libexec/at-spi-bus-launcher",
                                                   "--launch-immediately"},
                          xharness::Process::Environment{{"DBUS_SESSION_BUS_ADDRESS", address_},
                                                         {"XDG_RUNTIME_DIR", directory_}});
        // One connection serves all the polls below.
        const Connection connection = Connect(address_);
        if (!connection) {
            launcher_.reset();
            throw xharness::NotUp("cannot reach the session bus at " + address_);
        }
        constexpr auto timeout = 10s;
        xharness::waitUntil(
            [&] {
                // Until the launcher owns the name, the bus answers with an error, Call gives null
                // and the next poll follows 50 ms later. A poll that gets no answer can itself
                // take 2 seconds.
                const Message reply = Call(connection.get(), "org.a11y.Bus", "/org/a11y/bus",
                                           "org.a11y.Bus", "GetAddress");
                // Points into the reply, so it is copied to the member before the reply is
                // released.
                const char *address = nullptr;
                if (reply &&
                    dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                    dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address,
                                          DBUS_TYPE_INVALID) &&
                    address != nullptr && *address != '\0')
                    accessibilityAddress_ = address;
                return !accessibilityAddress_.empty() || !launcher_->running();
            },
            timeout, 50ms);
        // An address is not enough: a launcher that answered and then exited has failed too.
        if (!accessibilityAddress_.empty() && launcher_->running())
            return;
        const std::string why = xharness::whyNotUp(*launcher_, timeout);
        const std::string log = launcher_->errors();
        launcher_.reset();
        // A leftover address would end the next attempt's wait at its first poll.
        accessibilityAddress_.clear();
        throw xharness::NotUp(why, log);
    });
}

AccessibilityBus::~AccessibilityBus() {
    kill();
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void AccessibilityBus::kill() {
    // The registry was started by the accessibility bus for a program that came onto it, as a
    // process of its own: it goes too.
    const pid_t registry = this->registry();
    // From here on the accessibility bus can no longer be asked for the pid. Resetting an empty
    // optional does nothing, so a missing launcher or a second kill is fine.
    launcher_.reset();
    daemon_.reset();
    // A pid of 0 would send the signal to the tests' own process group.
    if (registry > 0)
        ::kill(registry, SIGKILL);
    // Makes registry() return 0 from now on, so the destructor's kill after an explicit one
    // signals no process. The session bus's address stays readable.
    accessibilityAddress_.clear();
}

// Asks the bus which process owns the registry's name. With no owner the bus answers with an
// error, which becomes 0; asking does not start the registry.
pid_t AccessibilityBus::registry() const {
    if (accessibilityAddress_.empty())
        return 0;
    const Connection connection = Connect(accessibilityAddress_);
    if (!connection)
        return 0;
    const Message reply =
        CallBus(connection.get(), "GetConnectionUnixProcessID", "org.a11y.atspi.Registry");
    dbus_uint32_t pid = 0;
    if (reply &&
        dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID))
        return static_cast<pid_t>(pid);
    return 0;
}

// A process appears once for each of its connections, and the caller's own process is among them,
// through the connection opened here.
std::vector<pid_t> BusClients(const std::string &address) {
    std::vector<pid_t> pids;
    const Connection connection = Connect(address);
    if (!connection)
        return pids;
    const Message names = CallBus(connection.get(), "ListNames");
    if (!names)
        return pids;
    char **list = nullptr;
    int count = 0;
    if (!dbus_message_get_args(names.get(), nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &list,
                               &count, DBUS_TYPE_INVALID))
        return pids;
    for (int i = 0; i < count; ++i) {
        // Unique names begin with a colon and stand for one connection each; the others are
        // aliases or the bus itself. Of "org.freedesktop.DBus", ":1.0", "org.a11y.Bus" and ":1.3",
        // just ":1.0" and ":1.3" are looked up.
        if (list[i][0] != ':')
            continue;
        // A client that left since the names were listed gives an error here and is passed over.
        const Message reply = CallBus(connection.get(), "GetConnectionUnixProcessID", list[i]);
        dbus_uint32_t pid = 0;
        if (reply &&
            dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID))
            pids.push_back(static_cast<pid_t>(pid));
    }
    // libdbus allocates string arrays for the caller, unlike single strings, which stay in the
    // message.
    dbus_free_string_array(list);
    return pids;
}

// Polls over a new connection every time. An unreachable bus gives an empty list and so counts as
// "not there yet" until the timeout.
bool WaitForBusClient(const std::string &address, pid_t pid, std::chrono::milliseconds timeout) {
    return xharness::waitUntil(
        [&] {
            const auto clients = BusClients(address);
            return std::find(clients.begin(), clients.end(), pid) != clients.end();
        },
        timeout, 50ms);
}

} // namespace e2e
