/*
 * Starts a child with posix_spawnp, lets its output pile up in two memory files, and ends it
 * together with its process group. Waiting, signalling and stopping all revolve around the pid and
 * the saved wait status: an empty status means the child has not been reaped as far as this object
 * knows, a set one means its pid must no longer be waited for or signalled. A moved-from object
 * holds -1 for the pid and both descriptors, which the other methods take as nothing to do.
 */
#include "Process.h"

#include "Wait.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace xharness {

namespace {

// Close-on-exec keeps this descriptor itself out of the spawned programs; the child gets only the
// dup2 copies on 1 and 2, which do not inherit the flag.
int memoryFile(const char *name) {
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "xharness: memfd_create");
    return fd;
}

// Reads with pread at an offset of its own, because the child writes through the same open file
// description: moving the shared position would make its next output land in the wrong place.
std::string readFile(int fd) {
    std::string text;
    if (fd < 0)
        return text;
    char buf[8192];
    off_t offset = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
        offset += n;
    }
    return text;
}

void closeFd(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// "NAME=value" for each variable of the inherited environment, with `overrides` added or put in
// place.
std::vector<std::string> environmentWith(const Process::Environment &overrides) {
    Process::Environment merged;
    for (char **e = environ; e && *e; ++e) {
        std::string entry(*e);
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c"; an entry
        // without '=' is dropped.
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto &[k, v] : overrides)
        merged[k] = v;
    std::vector<std::string> entries;
    entries.reserve(merged.size());
    for (const auto &[k, v] : merged)
        entries.push_back(std::string(k).append("=").append(v));
    return entries;
}

// The null-terminated array of C strings that posix_spawn takes for argv and envp; it points into
// `strings`, which must outlive it.
std::vector<char *> nullTerminated(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// The destructor does not run when a constructor throws, so each failure path here closes the
// descriptors opened so far.
Process::Process(const std::string &path, const std::vector<std::string> &args,
                 const Environment &env) {
    outFd_ = memoryFile("stdout");
    try {
        errFd_ = memoryFile("stderr");
    } catch (...) {
        closeFd(outFd_);
        throw;
    }

    std::vector<std::string> argStrings;
    argStrings.reserve(args.size() + 1);
    argStrings.push_back(path);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // Taken only once argStrings is complete, since adding to it later could move the strings the
    // pointers refer to.
    std::vector<char *> argv = nullTerminated(argStrings);
    std::vector<std::string> envStrings = environmentWith(env);
    std::vector<char *> envp = nullTerminated(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd_, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd_, 2);

    // The child starts with default signal dispositions and nothing blocked, whatever the test
    // runner did to its own.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // A process group of its own, so that whatever it starts in turn (dbus-run-session starts a
    // bus and a window manager) ends with it.
    posix_spawnattr_setpgroup(&attr, 0);
    // Each attribute set above takes effect only if its flag is given here. Group 0 makes the
    // child's pid its group id, which is why kill(-pid_) reaches the group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        closeFd(outFd_);
        closeFd(errFd_);
        // posix_spawnp returns its error number rather than setting errno.
        throw std::system_error(rc, std::generic_category(), "xharness: cannot start " + path);
    }
    pid_ = pid;
}

Process::~Process() {
    terminate();
    closeFd(outFd_);
    closeFd(errFd_);
}

Process::Process(Process &&other) noexcept
    : pid_(other.pid_), status_(other.status_), outFd_(other.outFd_), errFd_(other.errFd_) {
    // Leaves the source owning nothing, so that its destructor neither kills the child nor closes
    // the descriptors now held here.
    other.reset();
}

Process &Process::operator=(Process &&other) noexcept {
    // Without this check, self-assignment would kill the object's own child.
    if (this != &other) {
        terminate();
        closeFd(outFd_);
        closeFd(errFd_);
        pid_ = other.pid_;
        status_ = other.status_;
        outFd_ = other.outFd_;
        errFd_ = other.errFd_;
        other.reset();
    }
    return *this;
}

void Process::reset() noexcept {
    pid_ = -1;
    status_.reset();
    outFd_ = -1;
    errFd_ = -1;
}

bool Process::running() {
    // A reaped child must not be waited for again: its pid may already belong to another process.
    if (pid_ < 0 || status_)
        return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return true;
    if (r < 0)
        throw std::system_error(errno, std::generic_category(), "xharness: waitpid");
    status_ = status;
    return false;
}

std::optional<int> Process::waitExit(std::chrono::milliseconds timeout) {
    if (pid_ < 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls after 1, 2, 4, 8 and 16 ms, then every 20 ms, with the last sleep cut to the time
    // left. A zero timeout still checks once.
    auto pause = 1ms;
    while (running()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, 20ms);
    }
    return status_;
}

bool Process::sendSignal(int sig) {
    // Reaps a child that has exited, so the signal cannot go to a reused pid. Unlike stop(), this
    // signals the process alone, not its group.
    if (!running())
        return false;
    return kill(pid_, sig) == 0;
}

std::optional<int> Process::terminate() {
    if (pid_ < 0)
        return std::nullopt;
    if (!status_) {
        // Until it is reaped, its process group cannot be anybody else's.
        kill(-pid_, SIGKILL);
        int status = 0;
        pid_t r;
        do {
            // Can block without a timeout because SIGKILL cannot be caught or ignored.
            r = waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r == pid_)
            status_ = status;
    }
    return status_;
}

std::optional<int> Process::stop(std::chrono::milliseconds grace) {
    if (running() && kill(-pid_, SIGTERM) == 0) {
        // The process itself exits, but stays unreaped, so that its group remains its own for
        // the SIGKILL below to reach whatever it left behind.
        waitUntil(
            [&] {
                // Zeroed because waitid with WNOHANG also returns 0 when nothing has exited;
                // si_pid then stays 0 and does not match. An error ends the wait too.
                siginfo_t info{};
                return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                       info.si_pid == pid_;
            },
            grace, 5ms);
    }
    return terminate();
}

std::string Process::output() const {
    return readFile(outFd_);
}

std::string Process::errors() const {
    return readFile(errFd_);
}

} // namespace xharness
