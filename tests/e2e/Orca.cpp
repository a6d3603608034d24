/*
 * Runs a screen reader in a private, silent environment and reports what it spoke by reading its
 * debug log. The constructor writes configuration into a temporary directory, starts
 * speech-dispatcher, waits for its socket and only then starts Orca, whose startup lines in the
 * log tell that it is up. Everything asked afterwards goes through spoken(), which parses the
 * whole log anew on each call; waitSpoken() polls it, and waitSaid() and said() put its result in
 * handier forms. Positions passed as `from` are indexes into that list, so they stay valid while
 * the log grows.
 */
#include "Orca.h"

#include "Startup.h"
#include "Wait.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

using namespace std::chrono_literals;

// speech-dispatcher with one output module, which runs a command for each utterance: one that
// does nothing, so that no sound device is ever opened.
constexpr const char *SpeechConfiguration = R"(LogLevel 2
DefaultLanguage "en"
AddModule "silent" "sd_generic" "silent.conf"
DefaultModule silent
AudioOutputMethod "libao"
)";
constexpr const char *SilentModule = R"(GenericExecuteSynth "true"
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "default"
)";

// Orca's own settings, read after it opened its debug log: the log written line by line (it is
// block-buffered otherwise, and a test reads it as it grows), and a timer that lets Orca's Python
// signal handlers run while it is idle, so that it ends when asked.
constexpr const char *OrcaCustomizations = R"(import orca.debug as _debug
if _debug.debugFile is not None:
    _debug.debugFile.reconfigure(line_buffering=True)
from gi.repository import GLib as _GLib
_GLib.timeout_add(250, lambda: True)
)";

// A file that cannot be opened reads as an empty string, so callers can poll a log that does not
// exist yet.
std::string ReadFile(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Orca's version, from "orca --version": "Orca 43.1", say.
int OrcaVersion() {
    xharness::Process version("orca", {"--version"});
    version.waitExit(10s);
    std::smatch match;
    const std::string output = version.output();
    // Only the major number is kept: "Orca 43.1" gives 43. Output with no digits before a dot
    // gives 0.
    return std::regex_search(output, match, std::regex(R"((\d+)\.)")) ? std::stoi(match[1]) : 0;
}

} // namespace

Orca::Orca(const AccessibilityBus &bus, const std::string &display) {
    char pattern[] = "/tmp/threaddemo-orca-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why the pattern is a local array and
    // not a pointer to a literal.
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot make a directory for Orca");
    directory_ = pattern;
    namespace fs = std::filesystem;
    for (const char *sub :
         {"home", "run", "config/speech-dispatcher/modules", "data/orca", "cache"})
        fs::create_directories(directory_ + "/" + sub);
    // A runtime directory is expected to be open to its owner alone.
    chmod((directory_ + "/run").c_str(), 0700);
    std::ofstream(directory_ + "/config/speech-dispatcher/speechd.conf") << SpeechConfiguration;
    std::ofstream(directory_ + "/config/speech-dispatcher/modules/silent.conf") << SilentModule;
    std::ofstream(directory_ + "/data/orca/orca-customizations.py") << OrcaCustomizations;
    log_ = directory_ + "/orca.log";

    const xharness::Process::Environment environment{
        {"HOME", directory_ + "/home"},
        {"XDG_RUNTIME_DIR", directory_ + "/run"},
        {"XDG_CONFIG_HOME", directory_ + "/config"},
        {"XDG_DATA_HOME", directory_ + "/data"},
        {"XDG_CACHE_HOME", directory_ + "/cache"},
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
        {"DISPLAY", display},
        {"GSETTINGS_BACKEND", "memory"},
        {"LANG", "C.UTF-8"},
    };
    // This is where speech-dispatcher's clients look by default under XDG_RUNTIME_DIR, so Orca
    // finds this server without being told the path.
    const std::string socket = directory_ + "/run/speech-dispatcher/speechd.sock";
    // speech-dispatcher loads its output modules before it listens, which takes seconds on a busy
    // machine.
    xharness::startTrying("speech-dispatcher", [&] {
        // Running single keeps the server in the foreground, so that the process held here is the
        // server itself; a timeout of 0 keeps it from ending while no client is connected.
        speech_.emplace("speech-dispatcher",
                        std::vector<std::string>{"--run-single", "--timeout", "0",
                                                 "--communication-method", "unix_socket",
                                                 "--socket-path", socket},
                        environment);
        constexpr auto timeout = 20s;
        // An early exit ends the wait too, so both conditions are tested again below.
        xharness::waitUntil([&] { return fs::exists(socket) || !speech_->running(); }, timeout);
        if (fs::exists(socket) && speech_->running())
            return;
        // The reason and the output are taken from the process before reset() destroys it.
        const std::string why = xharness::whyNotUp(*speech_, timeout);
        const std::string log = speech_->errors() + speech_->output();
        speech_.reset();
        throw xharness::NotUp(why, log);
    });

    version_ = OrcaVersion();
    // In a process namespace of its own, where no other Orca is to be seen.
    xharness::startTrying("Orca", [&] {
        // A log left by an earlier attempt would already hold the startup line and make this one
        // look ready at once.
        std::filesystem::remove(log_);
        // A new process namespace needs the fork, since only children enter it, and its own /proc
        // to hide outside processes. If unshare dies, its child is killed with it.
        orca_.emplace("unshare",
                      std::vector<std::string>{"--pid", "--fork", "--kill-child", "--mount-proc",
                                               "--propagation", "unchanged", "orca",
                                               "--debug-file=" + log_},
                      environment);
        constexpr auto timeout = 30s;
        const bool ready = xharness::waitUntil(
            [&] {
                const std::string text = ReadFile(log_);
                return text.find("ORCA: Startup complete") != std::string::npos ||
                       text.find("Starting Atspi main event loop") != std::string::npos ||
                       !orca_->running();
            },
            timeout, 50ms);
        if (ready && orca_->running())
            return;
        const std::string why = xharness::whyNotUp(*orca_, timeout);
        const std::string log = orca_->errors() + orca_->output();
        orca_.reset();
        throw xharness::NotUp(why, log);
    });
}

// Orca goes first because it is a client of the speech server, and the directory last because both
// use it. The error code keeps a failed removal from throwing out of the destructor.
Orca::~Orca() {
    orca_.reset();
    speech_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::vector<std::string> Orca::spoken() const {
    std::vector<std::string> lines;
    std::istringstream log(ReadFile(log_));
    // The greedy group runs to the last quote that only an optional {...} follows, so apostrophes
    // inside survive: SPEECH OUTPUT: 'don't' {} gives don't.
    static const std::regex speech(R"(SPEECH OUTPUT: '(.*)'\s*(\{.*\})?\s*$)");
    std::smatch match;
    for (std::string line; std::getline(log, line);)
        if (std::regex_search(line, match, speech))
            lines.push_back(match[1]);
    return lines;
}

// Gives the earliest matching line at or after `from`, or nothing once the timeout is over. A
// `from` equal to the present count of lines waits for new speech only.
std::optional<std::string> Orca::waitSpoken(std::size_t from,
                                            const std::function<bool(const std::string &)> &match,
                                            std::chrono::milliseconds timeout) const {
    std::optional<std::string> found;
    xharness::waitUntil(
        [&] {
            const auto lines = spoken();
            for (std::size_t i = from; i < lines.size() && !found; ++i)
                if (match(lines[i]))
                    found = lines[i];
            return found.has_value();
        },
        timeout, 20ms);
    return found;
}

bool Orca::waitSaid(std::size_t from, const std::string &text,
                    std::chrono::milliseconds timeout) const {
    return waitSpoken(
               from, [&](const std::string &line) { return line.find(text) != std::string::npos; },
               timeout)
        .has_value();
}

// Joins the lines for a message: "File" and "Edit" become "File | Edit".
std::string Orca::said(std::size_t from) const {
    std::string all;
    const auto lines = spoken();
    for (std::size_t i = from; i < lines.size(); ++i)
        all += (all.empty() ? "" : " | ") + lines[i];
    return all.empty() ? "(nothing)" : all;
}

std::string Orca::log() const {
    return ReadFile(log_);
}

} // namespace e2e
