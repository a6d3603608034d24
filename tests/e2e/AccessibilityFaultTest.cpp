// The program where screen readers cannot reach it, or are not wanted: it runs as before, says so
// in one line at most, starts and closes without waiting, and ends with exit code 0. None of
// these needs a screen reader of its own: each has its own bus, or none.
#include "AccessibilityBus.h"
#include "Program.h"
#include "Run.h"
#include "Wait.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace e2e {
namespace {

enum class BusFault {
    NoSessionBus, // DBUS_SESSION_BUS_ADDRESS unset
    NoRegistry,   // a session bus without the accessibility bus
    NeverAnswers, // a session bus that takes the connection and says nothing
    GoesAway,     // both buses end while the program runs
    NotWanted,    // NO_AT_BRIDGE=1 with both buses there
    NoModule,     // both buses there, but the program's accessibility module missing
};

struct FaultCase {
    const char *name;
    BusFault fault;
    bool quiet; // nothing on stderr; otherwise one line at most
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

// A socket that takes connections and never answers, as a bus that hangs does.
class SilentBus {
public:
    SilentBus() {
        char pattern[] = "/tmp/threaddemo-silent-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("cannot make a directory for the socket");
        directory_ = pattern;
        path_ = directory_ + "/bus";
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
            listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on " + path_);
    }
    ~SilentBus() {
        close(fd_);
        unlink(path_.c_str());
        rmdir(directory_.c_str());
    }
    SilentBus(const SilentBus &) = delete;
    SilentBus &operator=(const SilentBus &) = delete;

    std::string address() const { return "unix:path=" + path_; }

private:
    std::string directory_;
    std::string path_;
    int fd_ = -1;
};

// Whether a session bus was started for the display, as libdbus does when it is left to find one
// on its own: dbus-launch owns a selection named for the user and the machine.
std::optional<bool> AutolaunchedBus(xharness::Display &d) {
    std::ifstream in("/etc/machine-id");
    std::string machine;
    if (!(in >> machine))
        return std::nullopt;
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return std::nullopt;
    const std::string name =
        "_DBUS_SESSION_BUS_SELECTION_" + std::string(entry.pw_name) + "_" + machine;
    const Atom selection = XInternAtom(d, name.c_str(), False);
    return XGetSelectionOwner(d, selection) != 0;
}

class WithoutScreenReaders : public testing::TestWithParam<FaultCase> {};

TEST_P(WithoutScreenReaders, TheProgramRunsAsBeforeAndEndsCleanly) {
    const BusFault fault = GetParam().fault;
    std::optional<AccessibilityBus> bus;
    std::optional<SilentBus> silent;
    xharness::Process::Environment env;
    switch (fault) {
    case BusFault::NoSessionBus:
        break;
    case BusFault::NoRegistry:
        bus.emplace(AccessibilityBus::Registry::Missing);
        env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        break;
    case BusFault::NeverAnswers:
        silent.emplace();
        env["DBUS_SESSION_BUS_ADDRESS"] = silent->address();
        break;
    case BusFault::GoesAway:
        bus.emplace();
        env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        break;
    case BusFault::NotWanted:
        bus.emplace();
        env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        env["NO_AT_BRIDGE"] = "1";
        break;
    case BusFault::NoModule:
        bus.emplace();
        break;
    }

    xharness::Display d;
    std::optional<Program> started;
    std::filesystem::path alone;
    if (fault == BusFault::NoSessionBus) {
        started.emplace(d, std::vector<std::string>{"env", "-u", "DBUS_SESSION_BUS_ADDRESS"}, 10s);
    } else if (fault == BusFault::NoModule) {
        // A copy of the program in a directory of its own, where no module is; it is started
        // with the program's own path as an argument, which it does not read.
        char pattern[] = "/tmp/threaddemo-alone-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        alone = pattern;
        std::filesystem::copy_file(ProgramPath(), alone / "threaddemo");
        started.emplace(d,
                        std::vector<std::string>{"env",
                                                 "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                                                 (alone / "threaddemo").string()},
                        10s);
    } else {
        started.emplace(d, env);
    }
    Program &program = *started;
    const pid_t pid = program.process().pid();
    if (fault == BusFault::GoesAway) {
        ASSERT_TRUE(WaitForBusClient(bus->accessibilityAddress(), pid, 10s))
            << "the program did not come onto the accessibility bus";
        bus->kill();
    }

    // Everything works as before: a worker that is suspended and resumed, and a run on the GUI
    // thread.
    ASSERT_NO_FATAL_FAILURE(program.HoldWorker());
    EXPECT_TRUE(MidRun(program.Frozen()));
    program.Click(Resume);
    EXPECT_TRUE(program.WaitRunEnd());
    program.Click(WithoutThread);
    EXPECT_TRUE(program.WaitNumber(MidRun, 5s));
    EXPECT_TRUE(program.WaitRunEnd());

    if (fault == BusFault::NotWanted || fault == BusFault::NoModule) {
        const auto clients = BusClients(bus->accessibilityAddress());
        EXPECT_EQ(std::count(clients.begin(), clients.end(), pid), 0)
            << "the program came onto the accessibility bus";
    }
    if (fault == BusFault::NoSessionBus) {
        const auto autolaunched = AutolaunchedBus(d);
        EXPECT_NE(autolaunched, std::optional<bool>(true)) << "a session bus was started";
    }

    const auto closing = std::chrono::steady_clock::now();
    const std::optional<int> status = program.Close(EndsAtOnce);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, EndsAtOnce) << "the close waited";
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status)) << DescribeStatus(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(program.process().output(), "");
    const std::string errors = program.process().errors();
    if (!alone.empty())
        std::filesystem::remove_all(alone);
    if (GetParam().quiet) {
        EXPECT_EQ(errors, "");
    } else {
        EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_TRUE(errors.empty() ||
                    (errors.starts_with("threaddemo: ") && errors.ends_with("\n")))
            << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accessibility, WithoutScreenReaders,
    testing::Values(FaultCase{"WithNoSessionBus", BusFault::NoSessionBus, true},
                    FaultCase{"WithNoRegistry", BusFault::NoRegistry, false},
                    FaultCase{"WithABusThatNeverAnswers", BusFault::NeverAnswers, false},
                    FaultCase{"WithBusesThatGoAwayMidRun", BusFault::GoesAway, false},
                    FaultCase{"WhenNotWanted", BusFault::NotWanted, true},
                    FaultCase{"WithoutItsModule", BusFault::NoModule, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
