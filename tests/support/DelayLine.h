// A display of its own that passes everything on to a real X server, each byte a set time after
// it came, in both directions: the latency of a link such as ssh -X, a thin client or a remote
// desktop gives a program, with no limit on throughput. A delay line, not a rate limiter: what
// comes in one burst goes out in one burst, one delay later, and order within each connection is
// kept. With jitter, each burst's delay varies by up to that share either way, at random, as on
// a real network; a burst never overtakes the one before it, so a late one holds up those behind
// it, as on a stream. Start a program on displayName() and it talks to the server through the
// link.
#pragma once

#include "DisplaySocket.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace xharness {

class DelayLine {
public:
    // Passes clients on to `server` (":N"), delaying what goes either way by `oneWay`, give or
    // take `jitter` of it (0.3: from 0.7 to 1.3 times as long).
    DelayLine(const std::string &server, std::chrono::microseconds oneWay, double jitter = 0);
    DelayLine(const DelayLine &) = delete;
    DelayLine &operator=(const DelayLine &) = delete;

    // ":M", the display to start programs on.
    const std::string &displayName() const { return socket_.displayName(); }
    // What went wrong on the way: a connection the server closed, or would not take more of,
    // while its client was on it.
    std::vector<std::string> failures() const;

private:
    void run(int stopFd);

    std::string server_;
    std::chrono::microseconds oneWay_;
    double jitter_;
    DisplaySocket socket_;
    mutable std::mutex mutex_; // guards failures_
    std::vector<std::string> failures_;
    ServingThread serving_{[this](int stopFd) { run(stopFd); }};
};

} // namespace xharness
