/*
 * Runs an attempt to bring something up, at most twice, and turns failures into short readable
 * reasons. Attempts can use whyNotUp to say how a process ended and programOf to name it;
 * startTrying cuts what they throw into a one-line reason and a log, and puts the log's last lines
 * under the final message.
 */
#include "Startup.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace xharness {

namespace {

// A line of nothing but blanks becomes empty, which NonEmptyLines uses to drop it.
std::string Trimmed(const std::string &line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> NonEmptyLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (const std::string trimmed = Trimmed(line); !trimmed.empty())
            lines.push_back(trimmed);
    return lines;
}

// The first line of a message, without the harness's own name, which the failure's line starts
// with already.
std::string FirstLine(const std::string &text) {
    static const std::string ours = "xharness: ";
    const auto lines = NonEmptyLines(text);
    if (lines.empty())
        return "(no reason given)";
    return lines.front().starts_with(ours) ? lines.front().substr(ours.size()) : lines.front();
}

// Whole seconds are shown as such: 2000 gives "2 s", 1500 gives "1500 ms".
std::string Seconds(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

// Exceptions not derived from std::exception are not caught and end the trying at once. NotUp is
// caught first because it carries its log apart from its message.
void startTrying(const std::string &what, const std::function<void()> &attempt) {
    for (int tries = 1;; ++tries) {
        std::string why, log;
        try {
            attempt();
            return;
        } catch (const NotUp &e) {
            why = FirstLine(e.what());
            log = e.log();
        } catch (const std::exception &e) {
            // A message of several lines: the first says why, the rest is its log.
            const std::string text = e.what();
            why = FirstLine(text);
            const auto newline = text.find('\n');
            log = newline == std::string::npos ? std::string() : text.substr(newline + 1);
        }
        if (tries == 2) {
            std::string message = "xharness: ";
            message.append(what).append(" did not come up, tried twice: ").append(why);
            throw std::runtime_error(message.append("\n").append(lastLines(log)));
        }
        std::fprintf(stderr, "xharness: %s did not come up (%s); trying once more\n", what.c_str(),
                     why.c_str());
        // Gives a busy machine half a second before the second attempt.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

std::string whyNotUp(Process &process, std::chrono::milliseconds waited) {
    if (process.running())
        return "not up after " + Seconds(waited);
    // Standard output is put after the errors, so the last line comes from it whenever it holds
    // any text.
    const auto lines = NonEmptyLines(process.errors() + process.output());
    const std::string said = lines.empty() ? std::string() : ": " + lines.back();
    const int status = process.exitStatus().value_or(0);
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")" + said; // NOLINT(concurrency-mt-unsafe)
    return "exited with code " + std::to_string(WEXITSTATUS(status)) + said;
}

// Skips wrappers, options and settings, then drops the directory: {"env", "-u", "DISPLAY", "A=1",
// "/usr/bin/openbox"} gives "openbox". When every word is skipped, the first one is the name.
std::string programOf(const std::vector<std::string> &command) {
    for (std::size_t i = 0; i < command.size(); ++i) {
        const std::string &word = command[i];
        if (word == "env" || word == "dbus-run-session" || word == "--" ||
            word.find('=') != std::string::npos)
            continue;
        if (word == "-u") { // env's: the variable it unsets follows
            ++i;
            continue;
        }
        if (word.starts_with("-"))
            continue;
        const auto slash = word.rfind('/');
        return slash == std::string::npos ? word : word.substr(slash + 1);
    }
    return command.empty() ? std::string("(nothing)") : command.front();
}

std::string lastLines(const std::string &log, int count) {
    const auto lines = NonEmptyLines(log);
    std::string text;
    // Comparing before subtracting keeps the unsigned difference from wrapping: 3 lines with a
    // count of 5 start at 0, 8 lines start at 3.
    const std::size_t from =
        lines.size() > static_cast<std::size_t>(count) ? lines.size() - count : 0;
    for (std::size_t i = from; i < lines.size(); ++i)
        text += "    " + lines[i] + "\n";
    return text;
}

} // namespace xharness
