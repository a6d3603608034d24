// Bringing up what a test needs besides the program: an X server, a window manager, a compositor,
// a bus, a screen reader, a helper under Wine. On a busy machine any of them may fail to come up
// once; each is tried once more, and when that fails too the test fails with one line that names
// it and says why, and the last lines it logged under that line.
#pragma once

#include "Process.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xharness {

// Thrown by an attempt to bring something up that did not come up: why, in one line, and what it
// logged.
class NotUp : public std::runtime_error {
public:
    explicit NotUp(const std::string &why, std::string log = {})
        : std::runtime_error(why), log_(std::move(log)) {}
    const std::string &log() const { return log_; }

private:
    std::string log_;
};

// Runs `attempt`, which brings up `what` ("openbox on :3") or throws: NotUp, or anything else
// derived from std::exception (a program that cannot be started, a display that cannot be
// reached). After a first failure it says so on stderr and runs `attempt` once more; after a
// second it throws std::runtime_error with "xharness: <what> did not come up, tried twice: <why>"
// and the last lines of the log under it. `attempt` leaves nothing running when it throws.
void startTrying(const std::string &what, const std::function<void()> &attempt);

// Why `process`, which was to come up within `waited`, did not, in one line: how it ended and the
// last line it wrote, or that it still ran.
std::string whyNotUp(Process &process, std::chrono::milliseconds waited);

// The program a command runs, past the wrappers that start it (env and its settings,
// dbus-run-session, unshare): "openbox" for {"env", "HOME=/tmp/h", "openbox", "--sm-disable"}.
std::string programOf(const std::vector<std::string> &command);

// The last `count` lines of `log` that are not empty, each indented, each ending in a newline.
std::string lastLines(const std::string &log, int count = 5);

} // namespace xharness
