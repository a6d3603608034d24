// What the harness says when something a test needs does not come up: it tries once more, then
// fails with one line that names it and says why, and the last lines it logged under that line.
#include "Startup.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

std::string FirstLine(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

TEST(Startup, TriesOnceMoreThenNamesWhatDidNotComeUpAndWhyInOneLine) {
    const struct {
        int failures;
        bool fails;
    } cases[] = {{0, false}, {1, false}, {2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.failures) + " failures");
        int attempts = 0;
        auto attempt = [&] {
            if (++attempts <= c.failures)
                throw xharness::NotUp("exited with code 1: cannot open the display\nsecond line",
                                      "line 1\nline 2\n\nline 3\nline 4\nline 5\nline 6\n");
        };
        if (!c.fails) {
            EXPECT_NO_THROW(xharness::startTrying("the server on :7", attempt));
            EXPECT_EQ(attempts, c.failures + 1);
            continue;
        }
        try {
            xharness::startTrying("the server on :7", attempt);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()),
                      "xharness: the server on :7 did not come up, tried twice: exited with code "
                      "1: cannot open the display\n    line 2\n    line 3\n    line 4\n    line "
                      "5\n    line 6\n");
        }
        EXPECT_EQ(attempts, 2);
    }
}

// Real window managers that do not come up on a server of the tests' own, each as a test would
// meet it.
TEST(Startup, AWindowManagerThatDoesNotComeUpIsNamedWithItsReason) {
    const struct {
        const char *name;
        std::vector<std::string> command;
        std::chrono::milliseconds timeout;
        std::string why; // the failure's first line holds this
    } cases[] = {
        {"told a display it cannot open",
         {"env", "DISPLAY=:nowhere", "openbox", "--sm-disable"},
         20s,
         "exited with code 1: Openbox-Message: Failed to open the display"},
        {"not installed",
         {"/nonexistent/openbox", "--sm-disable"},
         20s,
         "cannot start /nonexistent/openbox: No such file or directory"},
        {"never taking a window", {"sleep", "60"}, 1s, "not up after 1 s"},
    };
    xharness::Xvfb server;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = xharness::programOf(c.command);
        try {
            server.startWindowManager(c.command, c.timeout);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            const std::string line = FirstLine(e.what());
            EXPECT_EQ(line.rfind("xharness: " + program + " on " + server.displayName() +
                                     " did not come up, tried twice: ",
                                 0),
                      0u)
                << line;
            EXPECT_NE(line.find(c.why), std::string::npos) << line;
        }
    }
}

} // namespace
