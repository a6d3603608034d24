#include "Accessibility.h"

// Before GLib's headers, whose TRUE and FALSE macros would rename the layer's constants.
#include "Forms.h"

#include "AccessibleToolkit.h"
#include "AccessibleTree.h"
#include "ButtonRequests.h"
#include "DrawnText.h"
#include "FormDescription.h"
#include "FormWindow.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <atk-bridge.h>
#include <atspi/atspi.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The count is announced no oftener than this: a few times a second at most, however fast the
// moments come.
constexpr auto AnnouncementGap = std::chrono::milliseconds(250);
// How long the end of the program waits for the accessibility thread to leave the bus.
constexpr auto StopPatience = std::chrono::milliseconds(300);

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

// The libraries' warnings (the bus, the registry, the bridge) come to one line at most; the rest
// of GLib's log goes where it always does.
GLogWriterOutput WriteLog(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0)
        return g_log_writer_default(level, fields, count, nullptr);
    for (gsize i = 0; i < count; ++i)
        if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
            ReportOnce(static_cast<const char *>(fields[i].value));
    return G_LOG_WRITER_HANDLED;
}

class AccessibilityThread {
public:
    AccessibilityThread(std::string applicationName, std::string displayName,
                        unsigned long requestType)
        : applicationName_(std::move(applicationName)),
          sender_(std::move(displayName), requestType), context_(g_main_context_default()),
          loop_(g_main_loop_new(context_, FALSE)) {
        static GSourceFuncs funcs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};
        source_ = g_source_new(&funcs, sizeof(HandOverSource));
        reinterpret_cast<HandOverSource *>(source_)->thread = this;
        g_source_attach(source_, context_);
    }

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
    void PostMoment() {
        moment_.store(true, std::memory_order_relaxed);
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

private:
    struct HandOverSource {
        GSource source;
        AccessibilityThread *thread;
    };

    static AccessibilityThread &Of(GSource *source) {
        return *reinterpret_cast<HandOverSource *>(source)->thread;
    }
    static gboolean Prepare(GSource *source, gint *timeout) {
        *timeout = -1;
        return Of(source).pending_.load(std::memory_order_acquire) ? TRUE : FALSE;
    }
    static gboolean Check(GSource *source) {
        return Of(source).pending_.load(std::memory_order_acquire) ? TRUE : FALSE;
    }
    static gboolean Dispatch(GSource *source, GSourceFunc, gpointer) {
        Of(source).TakeHandOvers();
        return G_SOURCE_CONTINUE;
    }

    void Wake() {
        pending_.store(true, std::memory_order_release);
        g_main_context_wakeup(context_);
    }

    void Run() {
        tree_ = std::make_unique<AccessibleTree>(
            applicationName_, [this](unsigned long window, ButtonRequest request, int index) {
                return sender_.Send(window, request, index);
            });
        InstallAccessibleToolkit(tree_->Root());
        // The bus is looked for first, and the bridge started only once there is one: the bridge
        // leaves a little behind when it finds none. It finds the same connection then.
        if (atspi_get_a11y_bus() != nullptr && atk_bridge_adaptor_init(nullptr, nullptr) == 0) {
            atk_bridge_set_event_context(context_);
            g_main_loop_run(loop_);
            atk_bridge_adaptor_cleanup();
        } else {
            ReportOnce("the accessibility bus cannot be reached");
        }
        tree_.reset();
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        ended_.notify_all();
    }

    void TakeHandOvers() {
        pending_.store(false, std::memory_order_relaxed);
        if (stop_.load(std::memory_order_relaxed)) {
            g_main_loop_quit(loop_);
            return;
        }
        std::optional<FormDescription> description;
        {
            const std::lock_guard lock(mutex_);
            description.swap(description_);
        }
        if (description)
            tree_->Describe(*description);
        if (moment_.exchange(false, std::memory_order_relaxed))
            ScheduleAnnouncement();
    }

    void ScheduleAnnouncement() {
        if (announcement_ != nullptr)
            return; // one is coming, and will say what is true by then
        const auto due = lastAnnounced_ + AnnouncementGap;
        const auto now = Clock::now();
        const auto delay = now >= due ? std::chrono::milliseconds(0)
                                      : std::chrono::ceil<std::chrono::milliseconds>(due - now);
        announcement_ = g_timeout_source_new(static_cast<guint>(delay.count()));
        g_source_set_callback(
            announcement_,
            [](gpointer self) {
                static_cast<AccessibilityThread *>(self)->Announce();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(announcement_, context_);
        g_source_unref(announcement_);
    }

    void Announce() {
        announcement_ = nullptr;
        lastAnnounced_ = Clock::now();
        tree_->AnnounceCount();
    }

    const std::string applicationName_;
    ButtonRequestSender sender_; // the accessibility thread's
    // GLib's default context, which nothing else in the program uses (FLTK does not use GLib),
    // and which the bridge is told of as well. A context of another name would not do: the
    // bridge attaches its sources to the context it is told of, but removes them by number, which
    // looks in the default one only; there they would stay, and fire after it had let go of what
    // they work on.
    GMainContext *context_;
    GMainLoop *loop_;
    GSource *source_;
    std::thread thread_;

    // Handed over.
    std::atomic<bool> pending_{false};
    std::atomic<bool> moment_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_; // guards what follows
    std::optional<FormDescription> description_;
    bool finished_ = false;
    std::condition_variable ended_;

    // The accessibility thread's own.
    std::unique_ptr<AccessibleTree> tree_;
    GSource *announcement_ = nullptr;
    Clock::time_point lastAnnounced_;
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
    static const bool writerSet = (g_log_set_writer_func(WriteLog, nullptr, nullptr), true);
    (void)writerSet;
    serving.form = &form;
    const unsigned long requestType = AcceptButtonRequests(form);
    serving.thread =
        new AccessibilityThread(applicationName, XDisplayString(fl_display), requestType);
    DrawnTextBoard::Shared().Listen(
        [](DrawingMoment, void *thread) {
            static_cast<AccessibilityThread *>(thread)->PostMoment();
        },
        serving.thread);
    Fl::add_check(HandOverChanges, nullptr);
    // The bridge's start (a few round trips over the bus, and one to the X server) waits until the
    // window has been drawn, so that the window comes up no later than without it.
    form.Window().onFirstDrawn = [] { serving.thread->Start(); };
}

void StopAccessibility() {
    if (serving.thread == nullptr || serving.stopped)
        return;
    serving.stopped = true;
    serving.form->Window().onFirstDrawn = nullptr;
    Fl::remove_check(HandOverChanges, nullptr);
    DrawnTextBoard::Shared().Listen(nullptr, nullptr);
    serving.thread->Stop(StopPatience);
}
