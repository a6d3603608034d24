// The GNOME screen reader, Orca, as a blind student runs it, for a test: on a session bus of the
// test's own with the accessibility bus on it, speaking through a speech-dispatcher of its own
// whose output module only notes what it is given (there is no sound card), and writing what it
// speaks to its debug log, which the test reads.
//
// Orca refuses to start while another Orca of the same user runs, so each runs in a process
// namespace of its own (unshare), where it sees no other; its home, settings and runtime
// directories are the test's own.
#pragma once

#include "AccessibilityBus.h"
#include "Process.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class Orca {
public:
    // Starts speech-dispatcher and Orca on `bus` and the display `display`, and waits until Orca
    // is ready. Throws std::runtime_error, naming what did not come up, when either does not.
    Orca(const AccessibilityBus &bus, const std::string &display);
    ~Orca();
    Orca(const Orca &) = delete;
    Orca &operator=(const Orca &) = delete;

    // Orca's major version: 43 on Debian 12, 48 on Debian 13.
    int version() const { return version_; }

    // What Orca has spoken so far, one utterance a line, as its log has it ("Form1 frame.").
    std::vector<std::string> spoken() const;
    // The number of utterances so far: a mark to read on from.
    std::size_t mark() const { return spoken().size(); }
    // Waits until an utterance since `from` satisfies `match`, and returns it.
    std::optional<std::string> waitSpoken(std::size_t from,
                                          const std::function<bool(const std::string &)> &match,
                                          std::chrono::milliseconds timeout) const;
    // Waits until an utterance since `from` contains `text`.
    bool waitSaid(std::size_t from, const std::string &text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // The utterances since `from`, joined with " | ", for a failure's message.
    std::string said(std::size_t from) const;

    // Orca's whole debug log, for what else it logged (the events it was told of).
    std::string log() const;

private:
    std::string directory_;
    std::string log_;
    int version_ = 0;
    std::optional<xharness::Process> speech_;
    std::optional<xharness::Process> orca_;
};

} // namespace e2e
