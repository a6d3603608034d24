#include "drawing/RequestBuffer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A connection to a server that is a socket's other end: it answers the client's greeting with
// the least a server can say, and the test reads what the client sent.
class FakeServer {
public:
    FakeServer() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        server_ = ends[0];
        // A successful set-up reply with no vendor, no pixmap formats and no screens.
        unsigned char setup[40] = {};
        setup[0] = 1;                      // success
        setup[2] = 11;                     // protocol 11.0
        setup[6] = (sizeof setup - 8) / 4; // the words after the first eight bytes
        const std::uint32_t idBase = 0x200000, idMask = 0x1fffff;
        std::memcpy(setup + 12, &idBase, 4);
        std::memcpy(setup + 16, &idMask, 4);
        const std::uint16_t longestRequest = 0xffff;
        std::memcpy(setup + 26, &longestRequest, 2);
        setup[34] = 8;   // the lowest keycode...
        setup[35] = 255; // ...and the highest
        // It answers once the client has greeted it (byte order, protocol, no authorization):
        // XCB reads what comes before as the answer to a request.
        std::thread answer([&] {
            Read(12);
            EXPECT_EQ(write(server_, setup, sizeof setup), static_cast<ssize_t>(sizeof setup));
        });
        connection = xcb_connect_to_fd(ends[1], nullptr);
        answer.join();
        EXPECT_EQ(xcb_connection_has_error(connection), 0);
    }
    ~FakeServer() {
        xcb_disconnect(connection);
        if (server_ >= 0)
            close(server_);
    }
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    // Exactly `bytes` of what the client sent, or what came before the client stopped sending.
    std::vector<unsigned char> Read(std::size_t bytes) {
        std::vector<unsigned char> got(bytes);
        std::size_t have = 0;
        while (have < bytes) {
            pollfd ready{server_, POLLIN, 0};
            if (poll(&ready, 1, 5000) != 1)
                break;
            const ssize_t n = read(server_, got.data() + have, bytes - have);
            if (n <= 0)
                break;
            have += static_cast<std::size_t>(n);
        }
        got.resize(have);
        return got;
    }
    // Whether the client sent anything not read yet.
    bool Quiet() const {
        pollfd ready{server_, POLLIN, 0};
        return poll(&ready, 1, 0) == 0;
    }
    void Hang() {
        close(server_);
        server_ = -1;
    }

    xcb_connection_t *connection;

private:
    int server_ = -1;
};

constexpr xcb_window_t Window = 0x200001;
constexpr xcb_gcontext_t Gc = 0x200002;

// What XCB itself sends for the requests the buffer writes, and their sequence numbers.
struct Sent {
    std::vector<unsigned char> bytes;
    std::vector<std::uint64_t> sequences;
};

TEST(RequestBuffer, WritesEachRequestAsXcbWouldWithItsSequenceNumber) {
    // Texts of every padding, the empty one and the longest a request carries; a question.
    std::vector<std::string> texts = {"", "0", "42", "123", "4000", "12345", "3999999"};
    texts.emplace_back(255, '7');
    FakeServer byXcb;
    FakeServer byBuffer;
    RequestBuffer buffer(byBuffer.connection);
    Sent expected;
    Sent written;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto &text = texts[i];
        const auto x = static_cast<std::int16_t>(10 - 3 * i);
        const auto y = static_cast<std::int16_t>(-300 + 100 * i);
        const auto length = static_cast<std::uint8_t>(text.size());
        expected.sequences.push_back(
            xcb_image_text_8(byXcb.connection, length, Window, Gc, x, y, text.data()).sequence);
        written.sequences.push_back(buffer.ImageText8(Window, Gc, x, y, text.data(), length));
        bytes += 16 + (text.size() + 3) / 4 * 4;
    }
    expected.sequences.push_back(xcb_change_property(byXcb.connection, XCB_PROP_MODE_APPEND, Window,
                                                     XCB_ATOM_INTEGER, XCB_ATOM_INTEGER, 32, 0,
                                                     nullptr)
                                     .sequence);
    written.sequences.push_back(buffer.AppendNothing(Window, XCB_ATOM_INTEGER, XCB_ATOM_INTEGER));
    bytes += 24;
    EXPECT_EQ(buffer.Held(), bytes);
    xcb_flush(byXcb.connection);
    buffer.Send();
    EXPECT_EQ(buffer.Held(), 0U);
    expected.bytes = byXcb.Read(bytes);
    written.bytes = byBuffer.Read(bytes);
    EXPECT_EQ(written.bytes.size(), bytes);
    EXPECT_EQ(written.bytes, expected.bytes);
    EXPECT_EQ(written.sequences, expected.sequences);
    EXPECT_TRUE(byBuffer.Quiet());
}

TEST(RequestBuffer, HoldsUntilSentOrFullAndGoesFirstWhenXcbSends) {
    FakeServer server;
    RequestBuffer buffer(server.connection);
    // Held, not sent.
    const std::uint64_t first = buffer.ImageText8(Window, Gc, 0, 0, "1", 1);
    buffer.ImageText8(Window, Gc, 0, 0, "2", 1);
    EXPECT_TRUE(server.Quiet());

    // A request through XCB takes the socket back: what was held goes before it, and the
    // sequence numbers go on from each other's.
    const unsigned freed = xcb_free_gc(server.connection, Gc).sequence;
    EXPECT_EQ(freed, first + 2);
    xcb_flush(server.connection);
    const auto got = server.Read(2 * 20 + 8);
    ASSERT_EQ(got.size(), 2U * 20 + 8);
    EXPECT_EQ(got[0], 76);
    EXPECT_EQ(got[16], '1');
    EXPECT_EQ(got[20 + 16], '2');
    EXPECT_EQ(got[40], 60); // FreeGC
    EXPECT_EQ(buffer.ImageText8(Window, Gc, 0, 0, "3", 1), freed + 1);

    // A buffer that would overflow sends what it held, and keeps the request that did not fit.
    const std::size_t perText = 20;
    const std::size_t fit = (RequestBuffer::Capacity - buffer.Held()) / perText;
    for (std::size_t i = 0; i < fit; ++i)
        buffer.ImageText8(Window, Gc, 0, 0, "4", 1);
    EXPECT_TRUE(server.Quiet());
    buffer.ImageText8(Window, Gc, 0, 0, "5", 1);
    EXPECT_EQ(buffer.Held(), perText);
    EXPECT_EQ(server.Read((fit + 1) * perText).size(), (fit + 1) * perText);
    EXPECT_TRUE(server.Quiet());
}

TEST(RequestBuffer, SocketThatTakesLittleAtATimeGetsAllInOrder) {
    FakeServer server;
    const int small = 4096;
    ASSERT_EQ(setsockopt(xcb_get_file_descriptor(server.connection), SOL_SOCKET, SO_SNDBUF, &small,
                         sizeof small),
              0);
    RequestBuffer buffer(server.connection);
    const int texts = 3 * static_cast<int>(RequestBuffer::Capacity / 20);
    // The server reads slowly, so that sends find the socket full.
    std::vector<unsigned char> got;
    std::thread reader([&] {
        for (std::size_t want = static_cast<std::size_t>(texts) * 20; got.size() < want;) {
            auto part = server.Read(std::min<std::size_t>(want - got.size(), 1000));
            if (part.empty())
                break;
            got.insert(got.end(), part.begin(), part.end());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int i = 0; i < texts; ++i) {
        char digit = static_cast<char>('0' + i % 10);
        buffer.ImageText8(Window, Gc, 0, 0, &digit, 1);
    }
    buffer.Send();
    reader.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(texts) * 20);
    for (int i = 0; i < texts; ++i)
        ASSERT_EQ(got[static_cast<std::size_t>(i) * 20 + 16], '0' + i % 10) << "text " << i;
    EXPECT_EQ(xcb_connection_has_error(server.connection), 0);
}

TEST(RequestBuffer, BrokenConnectionIsNotedAndTakesNoMore) {
    FakeServer server;
    RequestBuffer buffer(server.connection);
    EXPECT_NE(buffer.ImageText8(Window, Gc, 0, 0, "1", 1), 0U);
    server.Hang();
    // No SIGPIPE ends the test here: the send fails, and XCB notes the connection broken.
    buffer.Send();
    EXPECT_NE(xcb_connection_has_error(server.connection), 0);
    EXPECT_EQ(buffer.ImageText8(Window, Gc, 0, 0, "2", 1), 0U);
    EXPECT_EQ(buffer.AppendNothing(Window, XCB_ATOM_INTEGER, XCB_ATOM_INTEGER), 0U);
    EXPECT_EQ(buffer.Held(), 0U);
}

} // namespace
