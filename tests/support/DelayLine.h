// A display of its own that passes everything on to a real X server, each byte a fixed time after
// it came, in both directions: the latency of a link such as ssh -X, a thin client or a remote
// desktop gives a program, with no limit on throughput. A delay line, not a rate limiter: what
// comes in one burst goes out in one burst, one delay later, and order within each connection is
// kept. Start a program on displayName() and it talks to the server through the link.
#pragma once

#include "DisplaySocket.h"

#include <chrono>
#include <string>

namespace xharness {

class DelayLine {
public:
    // Passes clients on to `server` (":N"), delaying what goes either way by `oneWay`.
    DelayLine(const std::string &server, std::chrono::microseconds oneWay);
    DelayLine(const DelayLine &) = delete;
    DelayLine &operator=(const DelayLine &) = delete;

    // ":M", the display to start programs on.
    const std::string &displayName() const { return socket_.displayName(); }

private:
    void run(int stopFd);

    std::string server_;
    std::chrono::microseconds oneWay_;
    DisplaySocket socket_;
    ServingThread serving_{[this](int stopFd) { run(stopFd); }};
};

} // namespace xharness
