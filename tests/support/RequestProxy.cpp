#include "RequestProxy.h"

#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/render.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <utility>

namespace xharness {

namespace {

// Bytes waiting in one direction beyond which the proxy stops reading that direction's source.
constexpr std::size_t Backlog = 1 << 20;

std::uint32_t Card32(const unsigned char *p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}
std::uint16_t Card16(const unsigned char *p) {
    std::uint16_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}
std::int16_t Int16(const unsigned char *p) {
    std::int16_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}
std::size_t Padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// The decimal number a text spells, without sign or leading zeros; false for anything else.
bool ParseNumber(const unsigned char *text, std::size_t length, std::uint32_t &number) {
    if (length < 1 || length > 9 || (text[0] == '0' && length > 1))
        return false;
    number = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        number = number * 10 + std::uint32_t(text[i] - '0');
    }
    return true;
}

// Moves what `from` has to read into `to`; false when `from` is closed or failed.
bool ReadInto(int from, std::vector<unsigned char> &to) {
    unsigned char chunk[65536];
    const ssize_t n = read(from, chunk, sizeof chunk);
    if (n > 0) {
        to.insert(to.end(), chunk, chunk + n);
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Writes what it can of `from` to `to`; false when `to` failed. A peer that has closed is a
// failure to report, not a signal that ends the process.
bool WriteFrom(std::vector<unsigned char> &from, int to) {
    const ssize_t n = send(to, from.data(), from.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
        from.erase(from.begin(), from.begin() + n);
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

} // namespace

struct RequestProxy::Connection {
    int client = -1;
    int server = -1;
    std::vector<unsigned char> toServer;
    std::vector<unsigned char> toClient;
    std::vector<unsigned char> unparsed; // from the client, not yet taken apart into requests
    std::size_t parsed = 0;              // of toServer, already seen by the parser
    bool setupSent = false;              // the client's connection set-up has gone by
    std::vector<unsigned char> setupReply;
    unsigned long id = 0;                 // its resource id base, from the server's set-up reply
    std::uint64_t requests = 0;           // taken from the client so far
    std::deque<std::uint64_t> questions;  // questions taken (see noteRequest), not yet answered
    std::deque<std::uint64_t> unanswered; // of those, the ones naming the watched window that
                                          // the server has not answered yet
    std::vector<unsigned char> answers;   // from the server, not yet taken apart
    bool setupAnswered = false;           // the server's set-up reply has gone by

    ~Connection() {
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }
};

RequestProxy::RequestProxy(const std::string &server, int x, int baseline, std::vector<Rect> areas)
    : server_(server), x_(x), baseline_(baseline), areas_(std::move(areas)) {
    // The server gives every client the same opcode for an extension.
    const Display display(server);
    int major = 0, firstEvent = 0, firstError = 0;
    if (XQueryExtension(display, "RENDER", &major, &firstEvent, &firstError))
        render_ = major;
}

RequestProxy::~RequestProxy() = default;

unsigned long RequestProxy::clientOf(Window window) const {
    const std::lock_guard lock(mutex_);
    return window & ~idMask_;
}

std::map<unsigned long, RequestProxy::Texts> RequestProxy::texts() const {
    const std::lock_guard lock(mutex_);
    return texts_;
}

std::vector<std::string> RequestProxy::failures() const {
    const std::lock_guard lock(mutex_);
    return failures_;
}

std::vector<RequestProxy::AreaFill> RequestProxy::fills() const {
    const std::lock_guard lock(mutex_);
    return fills_;
}

RequestProxy::WindowEnd RequestProxy::windowEnd() const {
    const std::lock_guard lock(mutex_);
    return windowEnd_;
}

int RequestProxy::connected() const {
    const std::lock_guard lock(mutex_);
    return connected_;
}

void RequestProxy::watch(Window window) {
    const std::lock_guard lock(mutex_);
    window_ = window;
}

void RequestProxy::run(int stopFd) {
    std::list<Connection> &connections = connections_;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({socket_.fd(), POLLIN, 0});
        for (const Connection &c : connections) {
            fds.push_back({c.client,
                           short((c.toServer.size() < Backlog ? POLLIN : 0) |
                                 (c.toClient.empty() ? 0 : POLLOUT)),
                           0});
            fds.push_back({c.server,
                           short((c.toClient.size() < Backlog ? POLLIN : 0) |
                                 (c.toServer.empty() ? 0 : POLLOUT)),
                           0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return;
        std::size_t at = 2;
        for (auto it = connections.begin(); it != connections.end(); at += 2) {
            Connection &c = *it;
            const short fromClient = fds[at].revents, fromServer = fds[at + 1].revents;
            bool open = true;
            // The server's end of a connection closes only after the client's, unless the
            // server ended it: that is a failure to report.
            bool serverEnded = false;
            if (fromClient & (POLLIN | POLLHUP | POLLERR)) {
                open = ReadInto(c.client, c.unparsed);
                parse(c);
            }
            if (open && (fromServer & (POLLIN | POLLHUP | POLLERR))) {
                const std::size_t before = c.toClient.size();
                open = ReadInto(c.server, c.toClient);
                serverEnded = !open;
                // The server's set-up reply names the resource ids of the client.
                for (std::size_t i = before; i < c.toClient.size() && c.setupReply.size() < 20; ++i)
                    c.setupReply.push_back(c.toClient[i]);
                if (c.id == 0 && c.setupReply.size() == 20 && c.setupReply[0] == 1) {
                    c.id = Card32(&c.setupReply[12]);
                    const std::lock_guard lock(mutex_);
                    idMask_ = Card32(&c.setupReply[16]);
                }
                noteAnswers(c, before);
            }
            if (open && !c.toServer.empty())
                serverEnded = !(open = WriteFrom(c.toServer, c.server));
            if (open && !c.toClient.empty())
                open = WriteFrom(c.toClient, c.client);
            if (serverEnded) {
                const std::lock_guard lock(mutex_);
                failures_.push_back("the server closed the connection of client " +
                                    std::to_string(c.id) + " while the client was still on it");
            }
            if (!open)
                noteClosed(c);
            it = open ? std::next(it) : connections.erase(it);
        }
        // A new client, after the others: it has no place in this round's poll.
        if (fds[1].revents & POLLIN) {
            const int client = socket_.accept();
            if (client >= 0) {
                Connection &c = connections.emplace_back();
                c.client = client;
                c.server = connectToDisplay(server_);
                if (c.server < 0) {
                    connections.pop_back();
                } else {
                    const std::lock_guard lock(mutex_);
                    ++connected_;
                }
            }
        }
    }
}

void RequestProxy::parse(Connection &c) {
    std::size_t at = 0;
    const std::size_t size = c.unparsed.size();
    const unsigned char *data = c.unparsed.data();
    if (!c.setupSent) {
        if (size < 12)
            return;
        const std::size_t setup = 12 + Padded(Card16(data + 6)) + Padded(Card16(data + 8));
        if (size < setup)
            return;
        c.setupSent = true;
        at = setup;
    }
    {
        const std::lock_guard lock(mutex_);
        while (size - at >= 4) {
            std::size_t length = std::size_t{Card16(data + at + 2)} * 4;
            if (length == 0) { // BIG-REQUESTS: the length follows the header
                if (size - at < 8)
                    break;
                length = std::size_t{Card32(data + at + 4)} * 4;
            }
            if (length < 4 || size - at < length)
                break;
            noteRequest(c, data + at, length);
            at += length;
        }
    }
    c.toServer.insert(c.toServer.end(), data, data + at);
    c.unparsed.erase(c.unparsed.begin(), c.unparsed.begin() + std::ptrdiff_t(at));
}

void RequestProxy::noteRequest(Connection &c, const unsigned char *request, std::size_t length) {
    ++c.requests;
    // A question: a GetInputFocus, or an append of nothing to a property, which the server
    // answers with a PropertyNotify that carries its time.
    if (request[0] == X_GetInputFocus ||
        (request[0] == X_ChangeProperty && request[1] == PropModeAppend && length >= 24 &&
         Card32(request + 20) == 0))
        c.questions.push_back(c.requests);
    const Position position = ++taken_;
    const std::size_t header = Card16(request + 2) == 0 ? 8 : 4;
    const bool render = render_ != 0 && request[0] == render_;
    // Pictures are made before the window is watched, as it is first drawn.
    if (render)
        notePicture(request, header, length);
    if (window_ == 0)
        return;
    noteNaming(c, request, header, length, position);
    if (render) {
        // FillRectangles: an operator and three bytes of padding, the picture, a colour, and its
        // rectangles.
        if (request[1] == X_RenderFillRectangles && length >= header + 12 &&
            isPictureOfWindow(Card32(request + header + 4)))
            noteFill(c, request + header + 12, length - header - 12);
        return;
    }
    const unsigned char opcode = request[0];
    if (opcode != X_ImageText8 && opcode != X_PolyFillRectangle)
        return;
    if (length < header + 8 || Card32(request + header) != window_)
        return;
    const unsigned char *body = request + header;
    if (opcode == X_ImageText8) {
        Texts &texts = texts_[c.id];
        const std::size_t count = request[1];
        std::uint32_t number = 0;
        if (length < header + 12 + count || !ParseNumber(body + 12, count, number)) {
            ++texts.other;
            return;
        }
        if (Int16(body + 8) != x_ || Int16(body + 10) != baseline_)
            ++texts.misplaced;
        texts.numbers.push_back(number);
        return;
    }
    // PolyFillRectangle: the window, a graphics context, and its rectangles.
    noteFill(c, request + header + 8, length - header - 8);
}

void RequestProxy::noteFill(const Connection &c, const unsigned char *rectangles,
                            std::size_t length) {
    for (std::size_t a = 0; a < areas_.size(); ++a) {
        const Rect &area = areas_[a];
        // Each rectangle as x, y, width and height.
        for (std::size_t r = 0; r + 8 <= length; r += 8) {
            const Rect fill{Int16(rectangles + r), Int16(rectangles + r + 2),
                            Card16(rectangles + r + 4), Card16(rectangles + r + 6)};
            if (fill.x < area.right() && area.x < fill.right() && fill.y < area.bottom() &&
                area.y < fill.bottom()) {
                AreaFill noted{c.id, a, {}};
                for (const auto &[client, texts] : texts_)
                    noted.numbersBefore[client] = texts.numbers.size();
                fills_.push_back(std::move(noted));
                break;
            }
        }
    }
}

void RequestProxy::notePicture(const unsigned char *request, std::size_t header,
                               std::size_t length) {
    if (request[1] == X_RenderCreatePicture && length >= header + 8)
        pictures_[Card32(request + header)] = Card32(request + header + 4);
    else if (request[1] == X_RenderFreePicture && length >= header + 4)
        pictures_.erase(Card32(request + header));
}

bool RequestProxy::isPictureOfWindow(std::uint32_t id) const {
    const auto picture = pictures_.find(id);
    return picture != pictures_.end() && picture->second == window_;
}

void RequestProxy::noteNaming(Connection &c, const unsigned char *request, std::size_t header,
                              std::size_t length, Position position) {
    bool names = (length >= header + 4 && Card32(request + header) == window_) ||
                 (length >= header + 8 && Card32(request + header + 4) == window_);
    if (render_ != 0 && request[0] == render_)
        for (std::size_t field = header; !names && field + 4 <= std::min(length, header + 16);
             field += 4)
            names = isPictureOfWindow(Card32(request + field));
    if (!names)
        return;
    if (request[0] == X_DestroyWindow && Card32(request + header) == window_ &&
        windowEnd_.gone() == 0) {
        windowEnd_.destroyed = position;
        noteWindowEnd();
    } else if (windowEnd_.gone() != 0) {
        ++windowEnd_.late[c.id].after;
    } else if (c.id != (window_ & ~idMask_)) {
        // The owner's own requests are carried out before its end, on the same connection.
        c.unanswered.push_back(c.requests);
    }
}

void RequestProxy::noteAnswers(Connection &c, std::size_t from) {
    c.answers.insert(c.answers.end(), c.toClient.begin() + std::ptrdiff_t(from), c.toClient.end());
    const unsigned char *data = c.answers.data();
    const std::size_t size = c.answers.size();
    std::size_t at = 0;
    if (!c.setupAnswered) {
        if (size < 8 || size < 8 + std::size_t{Card16(data + 6)} * 4)
            return;
        at = 8 + std::size_t{Card16(data + 6)} * 4;
        c.setupAnswered = true;
    }
    while (size - at >= 32) {
        // Errors and events take 32 bytes; a reply, or a generic event, says how many follow.
        const unsigned char type = data[at] & 0x7f;
        const std::size_t length =
            32 +
            (type == X_Reply || type == GenericEvent ? std::size_t{Card32(data + at + 4)} * 4 : 0);
        if (size - at < length)
            break;
        // The last request carried out, by the low 16 bits of its number (KeymapNotify has none).
        if (type != KeymapNotify) {
            const std::uint64_t answered =
                c.requests - std::uint16_t(std::uint16_t(c.requests) - Card16(data + at + 2));
            while (!c.unanswered.empty() && c.unanswered.front() <= answered)
                c.unanswered.pop_front();
            if ((type == X_Reply || type == PropertyNotify) && !c.questions.empty() &&
                c.questions.front() <= answered) {
                while (!c.questions.empty() && c.questions.front() <= answered)
                    c.questions.pop_front();
                noteQuestionAnswered(c, c.requests - answered);
            }
        }
        at += length;
    }
    c.answers.erase(c.answers.begin(), c.answers.begin() + std::ptrdiff_t(at));
}

void RequestProxy::noteQuestionAnswered(const Connection &c, std::uint64_t requestsInFlight) {
    const std::lock_guard lock(mutex_);
    const auto texts = texts_.find(c.id);
    if (texts != texts_.end() && !texts->second.numbers.empty()) {
        texts->second.questionsInFlight.push_back(c.questions.size());
        texts->second.requestsInFlight.push_back(requestsInFlight);
    }
}

void RequestProxy::noteClosed(Connection &c) {
    const std::lock_guard lock(mutex_);
    --connected_;
    const Position position = ++taken_;
    if (window_ == 0 || windowEnd_.gone() != 0)
        return;
    if (c.id == (window_ & ~idMask_)) {
        windowEnd_.ownerClosed = position;
        noteWindowEnd();
    } else if (!c.unanswered.empty()) {
        unansweredOfClosed_[c.id] += static_cast<long long>(c.unanswered.size());
    }
}

void RequestProxy::noteWindowEnd() {
    for (const auto &[client, unanswered] : unansweredOfClosed_)
        windowEnd_.late[client].unanswered += unanswered;
    for (const Connection &c : connections_)
        if (!c.unanswered.empty())
            windowEnd_.late[c.id].unanswered += static_cast<long long>(c.unanswered.size());
}

} // namespace xharness
