// The local sockets X clients reach a display through, for stand-ins that put themselves between
// a program and a real X server: a display of their own to offer, a way on to the real one, and a
// thread to pass things on with.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace xharness {

// A listening socket at /tmp/.X11-unix/XN for the first display number N from 100 that nothing
// else uses (no socket, no lock file). Throws std::runtime_error when none can be had. Closed and
// removed again on destruction.
class DisplaySocket {
public:
    DisplaySocket();
    ~DisplaySocket();
    DisplaySocket(const DisplaySocket &) = delete;
    DisplaySocket &operator=(const DisplaySocket &) = delete;

    // ":N", the display to start programs on.
    const std::string &displayName() const { return name_; }
    int fd() const { return listener_; }

    // A new client that waits, non-blocking, or -1 when none does.
    int accept() const;

private:
    int listener_ = -1;
    std::string name_;
    std::string path_;
};

// A connection to the local socket of `display` (":N"), non-blocking, or -1 when it cannot be
// made.
int connectToDisplay(const std::string &display);

// A thread that runs `serve(stopFd)` until it is destroyed: `serve` polls stopFd with its sockets
// and returns once stopFd becomes readable. A process that has one ignores SIGPIPE. Make it a
// stand-in's last member, so that it starts after the rest and stops before it.
class ServingThread {
public:
    explicit ServingThread(const std::function<void(int stopFd)> &serve);
    ~ServingThread();
    ServingThread(const ServingThread &) = delete;
    ServingThread &operator=(const ServingThread &) = delete;

private:
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace xharness
