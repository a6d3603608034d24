#include "DisplaySocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace xharness {

namespace {

std::string SocketPath(int number) {
    return "/tmp/.X11-unix/X" + std::to_string(number);
}

sockaddr_un UnixAddress(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy below includes.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("xharness: socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

} // namespace

DisplaySocket::DisplaySocket() {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        throw std::system_error(errno, std::generic_category(), "xharness: socket");
    // Setting name_ ends the search. If another process takes the number between the checks and
    // bind, bind fails and the loop moves on to the next number with the same socket.
    for (int number = 100; number < 1000 && name_.empty(); ++number) {
        const std::string path = SocketPath(number);
        struct stat existing {};
        if (stat(path.c_str(), &existing) == 0 ||
            stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &existing) == 0)
            continue;
        const sockaddr_un address = UnixAddress(path);
        if (bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            name_ = std::string(":").append(std::to_string(number));
            path_ = path;
        }
    }
    // The destructor does not run for a constructor that throws, so the socket is closed here;
    // path_ is set only after a successful bind, so no one else's socket file is removed.
    if (name_.empty() || listen(listener_, 16) != 0) {
        close(listener_);
        if (!path_.empty())
            unlink(path_.c_str());
        throw std::runtime_error("xharness: found no display number to offer");
    }
}

DisplaySocket::~DisplaySocket() {
    close(listener_);
    unlink(path_.c_str());
}

int DisplaySocket::accept() const {
    return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

int connectToDisplay(const std::string &display) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // For ":12" the part after the colon gives 12, hence the socket X12.
    const sockaddr_un address =
        UnixAddress(SocketPath(std::stoi(display.substr(display.find(':') + 1))));
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // Made non-blocking only once connected, so that connect itself finishes or fails here instead
    // of reporting that it would block.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

ServingThread::ServingThread(const std::function<void(int stopFd)> &serve) {
    // A stand-in writes to sockets whose peers may close at any time: that is for it to report,
    // and must not end the process that runs it, whatever sends without MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(stop_, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "xharness: pipe2");
    // The lambda keeps its own copy of `serve`, since the caller's may be gone while the thread
    // runs.
    thread_ = std::thread([this, serve] { serve(stop_[0]); });
}

ServingThread::~ServingThread() {
    // If `serve` has already returned, the byte just stays in the pipe and join returns at once.
    // The pipe is closed only after join, because the thread may be polling it until then.
    const char stop = 0;
    (void)!write(stop_[1], &stop, 1);
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
}

} // namespace xharness
