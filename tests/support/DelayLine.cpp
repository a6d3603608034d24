#include "DelayLine.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <list>
#include <optional>
#include <random>
#include <vector>

namespace xharness {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes on their way in one direction beyond which the line reads no more from that direction's
// source, as a receive window would: far more than a link of 50 ms holds at the X server's speed.
constexpr std::size_t Window = std::size_t{16} << 20;

// What came in one read, and when it is due on the other side.
struct Chunk {
    Clock::time_point due;
    std::vector<unsigned char> bytes;
    std::size_t sent = 0;
};

// One way through the line: from one socket to the other, each chunk one delay after it came.
class Direction {
public:
    Direction(int from, int to) : from_(from), to_(to) {}

    bool wantsInput() const { return !sourceClosed_ && queued_ < Window; }
    bool sourceClosed() const { return sourceClosed_; }
    // The source has closed and everything it sent is through: the destination was told.
    bool finished() const { return sourceClosed_ && chunks_.empty(); }
    // Something is due that the destination has not taken yet.
    bool blocked(Clock::time_point now) const {
        return !chunks_.empty() && chunks_.front().due <= now;
    }
    // When the next chunk falls due, if none is due yet.
    std::optional<Clock::time_point> nextDue(Clock::time_point now) const {
        if (chunks_.empty() || chunks_.front().due <= now)
            return std::nullopt;
        return chunks_.front().due;
    }

    // Takes what the source has, to go out at `due`, or after what came before it.
    void read(Clock::time_point due) {
        if (!chunks_.empty())
            due = std::max(due, chunks_.back().due);
        static thread_local unsigned char buffer[1 << 16];
        const ssize_t n = recv(from_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            queued_ += static_cast<std::size_t>(n);
            chunks_.push_back({due, std::vector<unsigned char>(buffer, buffer + n), 0});
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            sourceClosed_ = true;
        }
        shutDownWhenFinished();
    }

    // Writes what is due by `now`, as much as the destination takes; false when it failed.
    bool deliver(Clock::time_point now) {
        while (blocked(now)) {
            Chunk &chunk = chunks_.front();
            const ssize_t n = send(to_, chunk.bytes.data() + chunk.sent,
                                   chunk.bytes.size() - chunk.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EINTR;
            chunk.sent += static_cast<std::size_t>(n);
            if (chunk.sent < chunk.bytes.size())
                return true;
            queued_ -= chunk.bytes.size();
            chunks_.pop_front();
        }
        shutDownWhenFinished();
        return true;
    }

private:
    void shutDownWhenFinished() {
        if (finished() && !shutDown_) {
            shutdown(to_, SHUT_WR);
            shutDown_ = true;
        }
    }

    int from_;
    int to_;
    std::deque<Chunk> chunks_;
    std::size_t queued_ = 0;
    bool sourceClosed_ = false;
    bool shutDown_ = false;
};

struct Connection {
    int client;
    int server;
    Direction up{client, server};
    Direction down{server, client};

    Connection(int client, int server) : client(client), server(server) {}
    ~Connection() {
        close(client);
        close(server);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

timespec Timeout(Clock::duration left) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

} // namespace

std::vector<std::string> DelayLine::failures() const {
    const std::lock_guard lock(mutex_);
    return failures_;
}

DelayLine::DelayLine(const std::string &server, std::chrono::microseconds oneWay, double jitter)
    : server_(server), oneWay_(oneWay), jitter_(std::clamp(jitter, 0.0, 1.0)) {}

void DelayLine::run(int stopFd) {
    std::list<Connection> connections;
    std::vector<pollfd> fds;
    // The same jitter from run to run.
    std::minstd_rand random(1);
    std::uniform_real_distribution<double> share(-jitter_, jitter_);
    const auto delay = [&] {
        return std::chrono::duration_cast<Clock::duration>(oneWay_ * (1 + share(random)));
    };
    for (;;) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        for (auto it = connections.begin(); it != connections.end();) {
            // The server closes a connection after its client, unless it ended it.
            const bool toServer = it->up.deliver(now);
            const bool open = toServer && it->down.deliver(now);
            if (!toServer || (it->down.sourceClosed() && !it->up.sourceClosed())) {
                const std::lock_guard lock(mutex_);
                failures_.emplace_back("the server closed a connection while its client was on it");
                it = connections.erase(it);
                continue;
            }
            if (!open || (it->up.finished() && it->down.finished())) {
                it = connections.erase(it);
                continue;
            }
            for (const auto due : {it->up.nextDue(now), it->down.nextDue(now)})
                if (due && (!next || *due < *next))
                    next = due;
            ++it;
        }

        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({socket_.fd(), POLLIN, 0});
        for (const Connection &c : connections) {
            fds.push_back(
                {c.client,
                 short((c.up.wantsInput() ? POLLIN : 0) | (c.down.blocked(now) ? POLLOUT : 0)), 0});
            fds.push_back(
                {c.server,
                 short((c.down.wantsInput() ? POLLIN : 0) | (c.up.blocked(now) ? POLLOUT : 0)), 0});
        }
        const timespec timeout = Timeout(next ? *next - now : Clock::duration::zero());
        if (ppoll(fds.data(), fds.size(), next ? &timeout : nullptr, nullptr) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return;

        // What comes in now goes out one delay later; what may be written is written at the top.
        const auto came = Clock::now();
        std::size_t at = 2;
        for (Connection &c : connections) {
            if (c.up.wantsInput() && (fds[at].revents & (POLLIN | POLLHUP | POLLERR)))
                c.up.read(came + delay());
            if (c.down.wantsInput() && (fds[at + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                c.down.read(came + delay());
            at += 2;
        }
        if (fds[1].revents & POLLIN) {
            const int client = socket_.accept();
            if (client >= 0) {
                const int server = connectToDisplay(server_);
                if (server >= 0)
                    connections.emplace_back(client, server);
                else
                    close(client);
            }
        }
    }
}

} // namespace xharness
