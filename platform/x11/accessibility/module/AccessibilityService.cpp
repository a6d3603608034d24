// The accessibility module's service: the accessibility thread's loop, on GLib's main context,
// with the AT-SPI bridge on it; the hand-overs it takes from the program when woken; and the
// count's announcements, a few a second at most.
#include "AccessibleToolkit.h"
#include "AccessibleTree.h"
#include "KeyWatcher.h"
#include "accessibility/AccessibilityModule.h"

#include <atk-bridge.h>
#include <atspi/atspi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The count is announced no oftener than this: a few times a second at most, however fast the
// moments come.
constexpr auto AnnouncementGap = std::chrono::milliseconds(250);
// And a moment after the moment itself: a run's end hands Button1 back to the GUI thread, whose
// description of the form, with the focus, then comes first.
constexpr auto AnnouncementDelay = std::chrono::milliseconds(100);

// Where the libraries' warnings go: to the program, which says the first on one line.
std::atomic<AccessibilityHost *> logHost{nullptr};

GLogWriterOutput WriteLog(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0)
        return g_log_writer_default(level, fields, count, nullptr);
    AccessibilityHost *host = logHost.load();
    for (gsize i = 0; i < count && host != nullptr; ++i)
        if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
            host->Report(static_cast<const char *>(fields[i].value));
    return G_LOG_WRITER_HANDLED;
}

class Service final : public AccessibilityService {
public:
    Service(AccessibilityHost &host, std::string name)
        : host_(host), name_(std::move(name)), context_(g_main_context_default()),
          loop_(g_main_loop_new(context_, FALSE)) {}

    ~Service() override { g_main_loop_unref(loop_); }
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    void Wake() override {
        pending_.store(true, std::memory_order_release);
        g_main_context_wakeup(context_);
    }

    void Serve() override {
        // GLib's log has one writer for the whole process: this module's, set once.
        static const bool writerSet = (g_log_set_writer_func(WriteLog, nullptr, nullptr), true);
        (void)writerSet;
        logHost = &host_;
        static GSourceFuncs funcs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};
        GSource *source = g_source_new(&funcs, sizeof(HandOverSource));
        reinterpret_cast<HandOverSource *>(source)->service = this;

        tree_ = std::make_unique<AccessibleTree>(
            name_,
            [this](unsigned long window, ButtonRequest request, int index) {
                return host_.Request(window, request, index);
            },
            [this] { return host_.LastDrawn(); });
        // The bridge begins to listen while it answers a screen reader, registering one signal
        // after another: what was said before is told again once it is done.
        InstallAccessibleToolkit(tree_->Root(), [this] {
            GSource *idle = g_idle_source_new();
            g_source_set_callback(
                idle,
                [](gpointer self) {
                    static_cast<Service *>(self)->tree_->AnnounceFocus();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            g_source_attach(idle, context_);
            g_source_unref(idle);
        });
        // The bus is looked for first, and the bridge started only once there is one: the bridge
        // leaves a little behind when it finds none. It finds the same connection then.
        if (atspi_get_a11y_bus() != nullptr && atk_bridge_adaptor_init(nullptr, nullptr) == 0) {
            atk_bridge_set_event_context(context_);
            keys_ = std::make_unique<KeyWatcher>(host_.DisplayName(), host_, context_);
            g_source_attach(source, context_);
            // Whatever was handed over while the bridge started.
            pending_ = true;
            g_main_loop_run(loop_);
            // The bridge and the tree stay as they are until the process ends, which is at
            // hand: the registry learns of the end from the bus, when the connection closes.
            // Debian 13's bridge (AT-SPI 2.56) cannot be cleaned up safely: its cleanup frees
            // the register of objects it has sent, and takes back its weak references to them
            // from one that is no longer an object (a critical on stderr); a tree object
            // finalised after it calls into the freed register and crashes the program.
        } else {
            host_.Report("the accessibility bus cannot be reached");
            tree_.reset();
        }
        g_source_destroy(source);
        g_source_unref(source);
    }

private:
    struct HandOverSource {
        GSource source;
        Service *service;
    };

    static Service &Of(GSource *source) {
        return *reinterpret_cast<HandOverSource *>(source)->service;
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

    void TakeHandOvers() {
        pending_.store(false, std::memory_order_relaxed);
        if (host_.StopAsked()) {
            g_main_loop_quit(loop_);
            return;
        }
        if (const auto description = host_.TakeDescription()) {
            tree_->Describe(*description);
            keys_->Follow(description->window);
        }
        const AccessibilityHost::Moments moments = host_.TakeMoments();
        stopped_ = stopped_ || moments.stopped;
        if (moments.any)
            ScheduleAnnouncement();
    }

    void ScheduleAnnouncement() {
        if (announcement_ != nullptr)
            return; // one is coming, and will say what is true by then
        const auto due = lastAnnounced_ + AnnouncementGap;
        const auto now = Clock::now();
        const auto delay = std::max<std::chrono::milliseconds>(
            AnnouncementDelay, std::chrono::ceil<std::chrono::milliseconds>(due - now));
        announcement_ = g_timeout_source_new(static_cast<guint>(delay.count()));
        g_source_set_callback(
            announcement_,
            [](gpointer self) {
                static_cast<Service *>(self)->Announce();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(announcement_, context_);
        g_source_unref(announcement_);
    }

    void Announce() {
        announcement_ = nullptr;
        lastAnnounced_ = Clock::now();
        tree_->AnnounceCount(std::exchange(stopped_, false));
    }

    AccessibilityHost &host_;
    const std::string name_;
    // GLib's default context, which nothing else in the program uses (FLTK does not use GLib),
    // and which the bridge is told of as well. A context of another name would not do: the
    // bridge attaches its sources to the context it is told of, but removes them by number, which
    // looks in the default one only; there they would stay, and fire after it had let go of what
    // they work on.
    GMainContext *context_;
    GMainLoop *loop_;
    std::atomic<bool> pending_{false};

    // The accessibility thread's own.
    std::unique_ptr<AccessibleTree> tree_;
    std::unique_ptr<KeyWatcher> keys_;
    GSource *announcement_ = nullptr;
    bool stopped_ = false; // a run stopped since the last announcement
    Clock::time_point lastAnnounced_;
};

} // namespace

extern "C" AccessibilityService *ThreaddemoAccessibilityService(AccessibilityHost *host,
                                                                const char *name) {
    return new Service(*host, name);
}
