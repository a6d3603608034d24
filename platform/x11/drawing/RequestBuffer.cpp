#include "RequestBuffer.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <cstring>

namespace {

// The core protocol's requests, as the server reads them: a byte of opcode, a byte of data, the
// length in words of four bytes, then the fields, in the client's byte order.
constexpr std::uint8_t ChangePropertyOpcode = 18;
constexpr std::uint8_t ImageText8Opcode = 76;
constexpr std::size_t ImageText8Head = 16;
constexpr std::size_t ChangePropertySize = 24;

void Put(unsigned char *at, auto value) {
    std::memcpy(at, &value, sizeof value);
}

void PutHead(unsigned char *at, std::uint8_t opcode, std::uint8_t data, std::size_t bytes) {
    at[0] = opcode;
    at[1] = data;
    Put(at + 2, static_cast<std::uint16_t>(bytes / 4));
}

} // namespace

RequestBuffer::RequestBuffer(xcb_connection_t *connection)
    : connection_(connection), socket_(xcb_get_file_descriptor(connection)) {}

bool RequestBuffer::MakeRoom(std::size_t bytes) {
    if (used_ + bytes > Capacity)
        Send();
    if (!owned_) {
        if (xcb_take_socket(connection_, GiveBack, this, 0, &last_) == 0)
            return false;
        owned_ = true;
    }
    return true;
}

std::uint64_t RequestBuffer::Added(std::size_t bytes) {
    used_ += bytes;
    ++heldRequests_;
    return ++last_;
}

std::uint64_t RequestBuffer::ImageText8(xcb_drawable_t drawable, xcb_gcontext_t gc, std::int16_t x,
                                        std::int16_t y, const char *text, std::uint8_t length) {
    const std::size_t bytes = (ImageText8Head + length + 3) & ~std::size_t{3};
    if (!MakeRoom(bytes))
        return 0;
    unsigned char *at = bytes_ + used_;
    PutHead(at, ImageText8Opcode, length, bytes);
    Put(at + 4, drawable);
    Put(at + 8, gc);
    Put(at + 12, x);
    Put(at + 14, y);
    std::memcpy(at + ImageText8Head, text, length);
    std::memset(at + ImageText8Head + length, 0, bytes - ImageText8Head - length);
    return Added(bytes);
}

std::uint64_t RequestBuffer::AppendNothing(xcb_window_t window, xcb_atom_t property,
                                           xcb_atom_t type) {
    if (!MakeRoom(ChangePropertySize))
        return 0;
    unsigned char *at = bytes_ + used_;
    std::memset(at, 0, ChangePropertySize);
    PutHead(at, ChangePropertyOpcode, XCB_PROP_MODE_APPEND, ChangePropertySize);
    Put(at + 4, window);
    Put(at + 8, property);
    Put(at + 12, type);
    at[16] = 32; // the format; no data
    return Added(ChangePropertySize);
}

void RequestBuffer::Send() {
    if (used_ == 0)
        return;
    // One call that does not wait; XCB is told how many requests went, and sends what is left,
    // waiting for the socket, reading what the server sends meanwhile, and noting a broken
    // connection as every write of its own does.
    const ssize_t sent = send(socket_, bytes_, used_, MSG_NOSIGNAL | MSG_DONTWAIT);
    const std::size_t done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    iovec rest{bytes_ + done, used_ - done};
    const bool ok = xcb_writev(connection_, &rest, rest.iov_len > 0 ? 1 : 0, heldRequests_) != 0;
    used_ = 0;
    heldRequests_ = 0;
    if (!ok)
        owned_ = false;
}

void RequestBuffer::GiveBack(void *self) {
    auto *buffer = static_cast<RequestBuffer *>(self);
    buffer->Send();
    buffer->owned_ = false;
}
