#include "Accessibility.h"

#include "AccessibilityModule.h"
#include "ButtonRequests.h"
#include "DrawnText.h"
#include "FormDescription.h"
#include "Forms.h"
#include "KeyVerdicts.h"
#include "window/FormWindow.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace {

// How long the end of the program waits for the accessibility thread to leave the bus.
constexpr auto StopPatience = std::chrono::milliseconds(300);
// How long the GUI thread waits for the screen reader's verdict on a key. The bridge waits for the
// registry's answer half a second at most, so a verdict is in by then unless the accessibility
// thread is held up by something else.
constexpr auto KeyPatience = std::chrono::milliseconds(600);
// The accessibility module: next to the program in a build, or where it is installed.
constexpr const char *ModuleName = "threaddemo-accessibility.so";
constexpr const char *InstalledModuleDirectory = THREADDEMO_ACCESSIBILITY_MODULE_DIR;

// Says once, on one line, why screen readers may not see the program; later reasons are left out.
void ReportOnce(const char *reason) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true))
        return;
    std::string line = reason;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    for (char &c : line)
        if (c == '\n')
            c = ' ';
    std::fprintf(stderr, "%s: accessibility: %s\n", program_invocation_short_name, line.c_str());
}

// The module's path: beside the program, as in a build, or in the program's own library
// directory, as installed.
std::string ModulePath() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto directory = program.parent_path();
    if (std::filesystem::exists(directory / ModuleName, error))
        return (directory / ModuleName).string();
    return (directory / InstalledModuleDirectory / ModuleName).lexically_normal().string();
}

// What the GUI thread and the drawing contexts hand to the accessibility thread, which loads the
// module and serves screen readers with it.
class AccessibilityThread final : public AccessibilityHost {
public:
    AccessibilityThread(std::string applicationName, std::string displayName,
                        unsigned long requestType)
        : applicationName_(std::move(applicationName)), displayName_(displayName),
          sender_(std::move(displayName), requestType), keys_(KeyPatience, [] {
              ReportOnce("the screen reader's verdict on a key came late; the program took the "
                         "key");
          }) {}

    void Start() { thread_ = std::thread(&AccessibilityThread::Run, this); }

    // On the GUI thread: the form as it is now.
    void Post(const FormDescription &description) {
        {
            const std::lock_guard lock(mutex_);
            description_ = description;
        }
        Wake();
    }

    // On any thread: a moment worth announcing has come.
    void PostMoment(DrawingMoment moment) {
        const bool stopped =
            moment == DrawingMoment::Suspended || moment == DrawingMoment::RunEnded;
        moments_.fetch_or(stopped ? AnyMoment | StopMoment : AnyMoment, std::memory_order_relaxed);
        Wake();
    }

    // On the GUI thread: ends the thread, if it was started, waiting for it no longer than
    // `patience`.
    void Stop(std::chrono::milliseconds patience) {
        if (!thread_.joinable())
            return; // never started: the window was never drawn
        stop_.store(true, std::memory_order_relaxed);
        Wake();
        std::unique_lock lock(mutex_);
        if (ended_.wait_for(lock, patience, [this] { return finished_; })) {
            lock.unlock();
            thread_.join();
        } else {
            thread_.detach();
        }
    }

    // What the module asks, on the accessibility thread.
    std::optional<FormDescription> TakeDescription() override {
        std::optional<FormDescription> description;
        const std::lock_guard lock(mutex_);
        description.swap(description_);
        return description;
    }
    Moments TakeMoments() override {
        const unsigned taken = moments_.exchange(0, std::memory_order_relaxed);
        return {(taken & AnyMoment) != 0, (taken & StopMoment) != 0};
    }
    bool StopAsked() override { return stop_.load(std::memory_order_relaxed); }
    DrawnTextView LastDrawn() override { return DrawnTextBoard::Shared().Last(); }
    bool Request(unsigned long window, ButtonRequest request, int index) override {
        return sender_.Send(window, request, index);
    }
    void Report(const char *reason) override { ReportOnce(reason); }
    std::string DisplayName() override { return displayName_; }
    void WatchKeys(std::uint32_t since) override { keys_.Watch(since); }
    void StopWatchingKeys() override { keys_.StopWatching(); }
    void DecideKey(const KeyStroke &key, bool taken) override { keys_.Decide(key, taken); }

    // On the GUI thread: whether the screen reader took a key.
    bool KeyTaken(const KeyStroke &key) { return keys_.Taken(key); }

private:
    void Wake() {
        if (AccessibilityService *service = service_.load(std::memory_order_acquire))
            service->Wake();
    }

    void Run() {
        // Loaded for good: GLib and the libraries it brings cannot be unloaded.
        const std::string path = ModulePath();
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        const auto factory = module != nullptr
                                 ? reinterpret_cast<decltype(&ThreaddemoAccessibilityService)>(
                                       dlsym(module, AccessibilityServiceFactory))
                                 : nullptr;
        if (factory != nullptr) {
            service_.store(factory(this, applicationName_.c_str()), std::memory_order_release);
            service_.load()->Serve();
        } else {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc keeps dlerror's state per thread
            const char *error = dlerror();
            ReportOnce(error != nullptr ? error : ("cannot load " + path).c_str());
        }
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        ended_.notify_all();
    }

    const std::string applicationName_;
    const std::string displayName_;
    ButtonRequestSender sender_; // the accessibility thread's
    KeyVerdicts keys_;
    std::thread thread_;
    // Set once the module is loaded; never destroyed, as a thread left to end with the process
    // may still use it.
    std::atomic<AccessibilityService *> service_{nullptr};

    static constexpr unsigned AnyMoment = 1;
    static constexpr unsigned StopMoment = 2;
    std::atomic<unsigned> moments_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_; // guards what follows
    std::optional<FormDescription> description_;
    bool finished_ = false;
    std::condition_variable ended_;
};

// The GUI thread's side. The thread object outlives a thread left to end with the process, so it
// is never destroyed.
struct Serving {
    TForm *form = nullptr;
    AccessibilityThread *thread = nullptr;
    bool stopped = false;
    FormDescription described; // what was last handed over
    FormDescription now;       // reused: describing the form allocates nothing
};
Serving serving;

// After each pass of the event loop: hands over the form's description when it changed.
void HandOverChanges(void *) {
    DescribeForm(*serving.form, serving.now);
    if (serving.now != serving.described) {
        serving.described = serving.now;
        serving.thread->Post(serving.described);
    }
}

// Before FLTK acts on a key of the form's window: a key the screen reader took is its own.
int OfferedKey(void *event, void *) {
    const XEvent &x = *static_cast<const XEvent *>(event);
    if ((x.type != KeyPress && x.type != KeyRelease) || x.xkey.window != serving.form->Handle)
        return 0;
    const KeyStroke key{static_cast<std::uint32_t>(x.xkey.time),
                        static_cast<std::uint8_t>(x.xkey.keycode), x.type == KeyPress};
    return serving.thread->KeyTaken(key) ? 1 : 0;
}

bool Wanted() {
    // NOLINTBEGIN(concurrency-mt-unsafe): read on the GUI thread before any other thread starts
    const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char *disabled = std::getenv("NO_AT_BRIDGE");
    // NOLINTEND(concurrency-mt-unsafe)
    return bus != nullptr && *bus != '\0' && (disabled == nullptr || std::atoi(disabled) != 1);
}

} // namespace

void StartAccessibility(TForm &form, const std::string &applicationName) {
    if (serving.thread != nullptr || !Wanted())
        return;
    serving.form = &form;
    const unsigned long requestType = AcceptButtonRequests(form);
    serving.thread =
        new AccessibilityThread(applicationName, XDisplayString(fl_display), requestType);
    DrawnTextBoard::Shared().Listen(
        [](DrawingMoment moment, void *thread) {
            static_cast<AccessibilityThread *>(thread)->PostMoment(moment);
        },
        serving.thread);
    Fl::add_check(HandOverChanges, nullptr);
    Fl::add_system_handler(OfferedKey, nullptr);
    // The module is loaded, and the bridge started (a few round trips over the bus, and one to
    // the X server), once the window has been drawn, so that the window comes up no later.
    form.Window().onFirstDrawn = [] { serving.thread->Start(); };
}

void StopAccessibility() {
    if (serving.thread == nullptr || serving.stopped)
        return;
    serving.stopped = true;
    serving.form->Window().onFirstDrawn = nullptr;
    Fl::remove_check(HandOverChanges, nullptr);
    Fl::remove_system_handler(OfferedKey);
    DrawnTextBoard::Shared().Listen(nullptr, nullptr);
    serving.thread->Stop(StopPatience);
}
