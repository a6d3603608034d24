#include "display/DisplayCredentials.h"

#include <X11/Xauth.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The environment is changed only while no other thread runs.
// NOLINTBEGIN(concurrency-mt-unsafe)

// Sets or unsets a variable for the scope's length, and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name))
            old_ = old;
        Set(value);
    }
    ~ScopedVariable() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    void Set(const char *value) {
        if (value != nullptr)
            setenv(name_, value, 1);
        else
            unsetenv(name_);
    }
    const char *name_;
    std::optional<std::string> old_;
};

std::optional<std::string> Variable(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> FileLibXauReads() {
    const char *file = XauFileName();
    return file != nullptr ? std::optional<std::string>(file) : std::nullopt;
}

// NOLINTEND(concurrency-mt-unsafe)

} // namespace

// Whatever the environment, libXau goes on reading the file it read before.
TEST(DisplayCredentials, NamesTheFileLibXauWouldReadAndNothingElse) {
    const struct {
        const char *home;
        const char *xauthority;
        std::optional<std::string> named;
    } cases[] = {
        {"/root", nullptr, "/root/.Xauthority"},
        {"/", nullptr, "/.Xauthority"},
        {"/home/ユーザー/", nullptr, "/home/ユーザー//.Xauthority"},
        {"/home/a b", nullptr, "/home/a b/.Xauthority"},
        {"/root", "/run/user/1000/gdm/Xauthority", "/run/user/1000/gdm/Xauthority"},
        {"/root", "", ""},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "(unset)") +
                     " XAUTHORITY=" + (c.xauthority ? c.xauthority : "(unset)"));
        const ScopedVariable home("HOME", c.home);
        const ScopedVariable xauthority("XAUTHORITY", c.xauthority);
        const auto before = FileLibXauReads();
        NameDisplayCredentials();
        EXPECT_EQ(Variable("XAUTHORITY"), c.named);
        EXPECT_EQ(FileLibXauReads(), before);
    }
}

// Connections opened on several threads at once, as drawing contexts and the screen readers'
// bridge open them: each one opens, and ThreadSanitizer sees them share nothing.
TEST(DisplayCredentials, LetThreadsConnectAtOnce) {
    if (!Variable("DISPLAY"))
        GTEST_SKIP() << "no display";
    NameDisplayCredentials();
    constexpr int Threads = 4;
    std::vector<int> errors(Threads, -1);
    std::vector<std::thread> threads;
    threads.reserve(Threads);
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&errors, i] {
            xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
            errors[static_cast<std::size_t>(i)] = xcb_connection_has_error(connection);
            xcb_disconnect(connection);
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(errors, std::vector<int>(Threads, 0));
}
