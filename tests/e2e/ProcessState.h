// What /proc tells about a running program, and limits set on it from outside.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace e2e {

// The process's threads, by id. A click that starts a worker adds one; nothing else of the
// program starts threads once its window is up (but ThreadSanitizer starts one of its own along
// with the first worker).
inline std::set<pid_t> ThreadIds(pid_t pid) {
    std::set<pid_t> ids;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ids.insert(std::stoi(it->path().filename().string()));
    return ids;
}

inline int ThreadCount(pid_t pid) {
    return static_cast<int>(ThreadIds(pid).size());
}

// The process's open file descriptors, by number.
inline std::set<int> OpenFds(pid_t pid) {
    std::error_code error;
    std::set<int> fds;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        fds.insert(std::stoi(it->path().filename().string()));
    return fds;
}

// A size from /proc/PID/status ("VmRSS", "VmSize"), in bytes; 0 when the field is missing.
inline long long StatusBytes(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(prefix))
            return std::stoll(line.substr(prefix.size())) * 1024;
    return 0;
}

// Sets the soft limit of `resource` (RLIMIT_AS, RLIMIT_NOFILE, ...) of the process, capped at
// the hard limit, which stays. Returns the soft limit it had, to put back later, or nullopt when
// the process's limits cannot be changed.
inline std::optional<rlim_t> SetSoftLimit(pid_t pid, decltype(RLIMIT_AS) resource, rlim_t soft) {
    rlimit limit{};
    if (::prlimit(pid, resource, nullptr, &limit) != 0)
        return std::nullopt;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = std::min(soft, limit.rlim_max);
    if (::prlimit(pid, resource, &limit, nullptr) != 0)
        return std::nullopt;
    return before;
}

// Leaves the process no new file descriptor, so that every open, socket or pipe fails with
// EMFILE. A soft limit of 3 admits none while 0, 1 and 2 are open (the harness gives the program
// all three), whatever it opens and closes meanwhile; not lower, since poll() refuses to watch
// more descriptors than the limit. Returns the soft limit it had, or nullopt when that cannot be
// arranged.
inline std::optional<rlim_t> DenyNewFds(pid_t pid) {
    const std::set<int> fds = OpenFds(pid);
    if (!fds.contains(0) || !fds.contains(1) || !fds.contains(2))
        return std::nullopt;
    return SetSoftLimit(pid, RLIMIT_NOFILE, 3);
}

// What a leak shows as, from outside: threads, file descriptors and resident memory.
struct Footprint {
    int threads = 0;
    int fds = 0;
    long long residentBytes = 0;
};

inline Footprint FootprintOf(pid_t pid) {
    return {ThreadCount(pid), static_cast<int>(OpenFds(pid).size()), StatusBytes(pid, "VmRSS")};
}

inline std::ostream &operator<<(std::ostream &os, const Footprint &f) {
    return os << f.threads << " threads, " << f.fds << " fds, " << f.residentBytes / 1024
              << " KiB resident";
}

} // namespace e2e
