// A display of its own that passes everything on to a real X server and notes, request by
// request, what its clients ask to be drawn on one window: the numbers drawn with ImageText8,
// and rectangles filled over one area (a button being redrawn).
//
// A program started on the proxy's display works as it would on the server's; the proxy sees
// every request it sends, in the order they go on to the server. Requests of different clients
// are ordered as the proxy passes them on, so when a program waits for one connection's reply
// before it sends on another, the order seen here is the order the server carries them out.
#pragma once

#include "Display.h"
#include "DisplaySocket.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace xharness {

class RequestProxy {
public:
    // What one client drew as text onto the watched window.
    struct Texts {
        std::vector<std::uint32_t> numbers; // in order: each one ImageText8 of plain digits
        long long misplaced = 0;            // of those, drawn anywhere but at the expected point
        long long other = 0;                // ImageText8 that is not a plain decimal number
    };
    // A client filled a rectangle over the watched area; how many numbers each client had drawn
    // on the window by then.
    struct AreaFill {
        unsigned long client = 0;
        std::map<unsigned long, std::size_t> numbersBefore;
    };

    // Passes clients on to `server` (":N"). Text on the watched window is expected with its
    // origin at (x, baseline); fills over `area`, in window coordinates, are noted.
    RequestProxy(const std::string &server, int x, int baseline, Rect area);
    RequestProxy(const RequestProxy &) = delete;
    RequestProxy &operator=(const RequestProxy &) = delete;

    // ":M", the display to start programs on.
    const std::string &displayName() const { return socket_.displayName(); }

    // Clients are named by their resource id base, which is also that of the windows they make.
    unsigned long clientOf(Window window) const;

    // What was seen so far.
    std::map<unsigned long, Texts> texts() const;
    std::vector<AreaFill> fills() const;

    // Which window to watch: the program's, once it has made it.
    void watch(Window window);

private:
    struct Connection;
    void run(int stopFd);
    void parse(Connection &connection);
    void noteRequest(Connection &connection, const unsigned char *request, std::size_t length);

    std::string server_;
    DisplaySocket socket_;

    mutable std::mutex mutex_; // guards what follows
    Window window_ = 0;
    int x_;
    int baseline_;
    Rect area_;
    unsigned long idMask_ = 0;
    std::map<unsigned long, Texts> texts_;
    std::vector<AreaFill> fills_;

    ServingThread serving_{[this](int stopFd) { run(stopFd); }};
};

} // namespace xharness
