// The requests a drawing context sends most, written by the context itself.
//
// XCB takes its lock twice for every request, and polls the socket before each write of its
// buffer. A context draws hundreds of thousands of texts a second, and on a virtual machine a
// system call costs as much as a hundred texts. So a context takes the socket from XCB
// (xcb_take_socket), puts its texts and questions into a buffer of its own, as large as XCB's, and
// sends it with one call that does not wait; only a socket that cannot take it all at once goes
// back to XCB's poll and write. XCB keeps the count of requests, so the sequence numbers of its
// own requests and of what the server sends back stay right. Any request made through XCB takes
// the socket back, and what the buffer holds goes out first, in order.
//
// A connection's requests are sent from one thread at a time, as a drawing context's are.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

class RequestBuffer {
public:
    static constexpr std::size_t Capacity = std::size_t{16} * 1024;

    // What it holds must be sent (Send) before the connection closes.
    explicit RequestBuffer(xcb_connection_t *connection);
    RequestBuffer(const RequestBuffer &) = delete;
    RequestBuffer &operator=(const RequestBuffer &) = delete;

    // Each gives the request's sequence number, or 0 on a connection that has broken, where it
    // buffers nothing. The text is at most 255 bytes.
    std::uint64_t ImageText8(xcb_drawable_t drawable, xcb_gcontext_t gc, std::int16_t x,
                             std::int16_t y, const char *text, std::uint8_t length);
    // Appends nothing to a property: the server answers with a PropertyNotify that carries its
    // time, to a client that selected PropertyChange on the window.
    std::uint64_t AppendNothing(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    // Sends what it holds, waiting if the socket cannot take it all.
    void Send();
    // Bytes held.
    std::size_t Held() const { return used_; }

private:
    // Room for a request of `bytes`; false if the connection broke.
    bool MakeRoom(std::size_t bytes);
    std::uint64_t Added(std::size_t bytes);
    static void GiveBack(void *self);

    xcb_connection_t *connection_;
    int socket_;
    bool owned_ = false;
    // The sequence number of the last request written, to the buffer or by XCB.
    std::uint64_t last_ = 0;
    // Requests held, and their bytes.
    std::uint64_t heldRequests_ = 0;
    std::size_t used_ = 0;
    alignas(8) unsigned char bytes_[Capacity];
};
