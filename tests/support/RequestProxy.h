// A display of its own that passes everything on to a real X server and notes, request by
// request, what its clients ask to be drawn on one window: the numbers drawn with ImageText8,
// and rectangles filled over given areas (buttons being redrawn), with the core protocol or with
// the RENDER extension on a picture of the window (FLTK 1.4 draws through cairo); how many
// questions a client drawing numbers had in flight whenever one was answered; and, when that
// window ends, what still named it.
//
// A program started on the proxy's display works as it would on the server's; the proxy sees
// every request it sends, in the order they go on to the server. Requests of different clients
// are ordered as the proxy passes them on, so when a program waits for one connection's reply
// before it sends on another, the order seen here is the order the server carries them out.
// Without such a wait it says only which reached the proxy first: a request sent earlier may
// still wait in its socket when another client's arrives. What the server has carried out, the
// proxy knows from its answers: each reply, error and event names the last request it carried
// out on that connection.
#pragma once

#include "Display.h"
#include "DisplaySocket.h"

#include <cstdint>
#include <list>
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
        // Each time the server answered a question of the client's (a GetInputFocus, or an
        // append of nothing to a property, answered with the server's time: what a drawing
        // context asks to learn how far the server has got), once it had drawn a number:
        // how many more of its questions, and of its requests, were still on their way or
        // waiting to be carried out. A client that waits for every answer before it goes on has
        // none.
        std::vector<std::size_t> questionsInFlight;
        std::vector<std::size_t> requestsInFlight;
    };
    // A client filled a rectangle over a watched area (its index); how many numbers each client
    // had drawn on the window by then.
    struct AreaFill {
        unsigned long client = 0;
        std::size_t area = 0;
        std::map<unsigned long, std::size_t> numbersBefore;
    };

    // Where the proxy took a request from a client, or saw a client's connection close: 1, 2, ...
    // across all its clients.
    using Position = std::uint64_t;
    // The watched window's end: a DestroyWindow of it, or the connection of the client that made
    // it closing (the server then destroys what that client made). And the requests that named
    // the window too late: those of other clients that the server had not answered when it ended
    // (nothing says they were carried out before), and those of any client taken afterwards. A
    // request names the window when it acts on it: the core protocol and its extensions put that
    // in a request's first or second field; a RENDER request names it when it acts on a picture
    // of it, which it gives in one of its first four.
    struct WindowEnd {
        struct Late {
            long long unanswered = 0;
            long long after = 0;
        };
        Position destroyed = 0;   // 0: none taken
        Position ownerClosed = 0; // 0: still open
        std::map<unsigned long, Late> late;

        // The first of the two; 0 while the window lives.
        Position gone() const {
            return destroyed == 0 || (ownerClosed != 0 && ownerClosed < destroyed) ? ownerClosed
                                                                                   : destroyed;
        }
    };

    // Passes clients on to `server` (":N"). Text on the watched window is expected with its
    // origin at (x, baseline); fills over `areas`, in window coordinates, are noted.
    RequestProxy(const std::string &server, int x, int baseline, std::vector<Rect> areas);
    ~RequestProxy();
    RequestProxy(const RequestProxy &) = delete;
    RequestProxy &operator=(const RequestProxy &) = delete;

    // ":M", the display to start programs on.
    const std::string &displayName() const { return socket_.displayName(); }

    // Clients are named by their resource id base, which is also that of the windows they make.
    unsigned long clientOf(Window window) const;

    // What was seen so far.
    std::map<unsigned long, Texts> texts() const;
    std::vector<AreaFill> fills() const;
    WindowEnd windowEnd() const;
    // How many clients are connected now.
    int connected() const;
    // What went wrong on the way: a connection the server closed while its client was on it.
    std::vector<std::string> failures() const;

    // Which window to watch: the program's, once it has made it.
    void watch(Window window);

private:
    struct Connection;
    void run(int stopFd);
    void parse(Connection &connection);
    void noteRequest(Connection &connection, const unsigned char *request, std::size_t length);
    void noteNaming(Connection &connection, const unsigned char *request, std::size_t header,
                    std::size_t length, Position position);
    void notePicture(const unsigned char *request, std::size_t header, std::size_t length);
    bool isPictureOfWindow(std::uint32_t id) const;
    void noteFill(const Connection &connection, const unsigned char *rectangles,
                  std::size_t length);
    void noteAnswers(Connection &connection, std::size_t from);
    void noteQuestionAnswered(const Connection &connection, std::uint64_t requestsInFlight);
    void noteClosed(Connection &connection);
    void noteWindowEnd();

    std::string server_;
    int render_ = 0; // the RENDER extension's major opcode; 0 without it
    DisplaySocket socket_;
    std::list<Connection> connections_; // the proxy's thread's own

    mutable std::mutex mutex_; // guards what follows
    Window window_ = 0;
    int x_;
    int baseline_;
    std::vector<Rect> areas_;
    unsigned long idMask_ = 0;
    std::map<unsigned long, Texts> texts_;
    std::vector<AreaFill> fills_;
    // The RENDER pictures that clients made and have not freed, and the drawable of each.
    std::map<std::uint32_t, std::uint32_t> pictures_;
    Position taken_ = 0;
    WindowEnd windowEnd_;
    // Requests naming the window that clients sent before they closed, and the server had not
    // answered.
    std::map<unsigned long, long long> unansweredOfClosed_;
    int connected_ = 0;
    std::vector<std::string> failures_;

    ServingThread serving_{[this](int stopFd) { run(stopFd); }};
};

} // namespace xharness
