// Child processes for the tests: the program under test, X servers, window managers, tools.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace xharness {

// A child process started with posix_spawn, in a process group of its own. stdin is /dev/null;
// stdout and stderr are captured in memory files and can be read at any time. The destructor
// kills (SIGKILL) its process group and reaps it.
class Process {
public:
    using Environment = std::map<std::string, std::string>;

    // `path` is looked up in PATH when it contains no slash. `env` adds to or overrides the
    // inherited environment (e.g. {{"DISPLAY", ":5"}}). Throws std::system_error when the
    // program cannot be started.
    explicit Process(const std::string &path, const std::vector<std::string> &args = {},
                     const Environment &env = {});
    ~Process();
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }

    // True until the process has exited (reaps it when it has).
    bool running();

    // Waits for the process to exit. Returns the raw wait status (use WIFEXITED, WEXITSTATUS,
    // WIFSIGNALED, WTERMSIG), or nullopt when it is still running after `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

    // Raw wait status once the process has been reaped.
    std::optional<int> exitStatus() const { return status_; }

    bool sendSignal(int sig);

    // SIGKILL to its process group, and reap. Returns the wait status (nullopt for a moved-from
    // object).
    std::optional<int> terminate();

    // SIGTERM to its process group, wait up to `grace` for the process to exit, then SIGKILL to
    // the group, for whatever is left of it. Returns the wait status.
    std::optional<int> stop(std::chrono::milliseconds grace);

    // Everything written to stdout / stderr so far.
    std::string output() const;
    std::string errors() const;

private:
    void reset() noexcept;

    pid_t pid_ = -1;
    std::optional<int> status_;
    int outFd_ = -1;
    int errFd_ = -1;
};

} // namespace xharness
