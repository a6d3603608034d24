#include "Accessibility.h"

#include "AccessibleClient.h"
#include "DrawnText.h"
#include "Forms.h"
#include "GuiThread.h"

#include <objbase.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The count is announced no oftener than this, however fast the moments come.
constexpr auto AnnouncementGap = std::chrono::milliseconds(250);
// The form window's timer for an announcement held back; the window has no other.
constexpr UINT_PTR AnnouncementTimer = 1;

void MomentCame(void *, bool);

// The GUI thread's, but for the hand-over of moments.
struct Serving {
    TForm *form = nullptr;
    bool comStarted = false;
    bool announcementDue = false; // the timer is set
    Clock::time_point lastAnnounced;
    HandedOverState moment{MomentCame, nullptr};
};

// Never destroyed: a worker may still reach a moment while the process ends.
Serving &TheServing() {
    static auto *const serving = new Serving;
    return *serving;
}

HWND ServedWindow() {
    const Serving &serving = TheServing();
    return serving.form != nullptr ? serving.form->GetHandle() : nullptr;
}

void Announce() {
    TheServing().lastAnnounced = Clock::now();
    HWND window = ServedWindow();
    if (window == nullptr)
        return;
    const LONG count = CountChildId(window);
    if (count == 0)
        return;
    // Both change: the count's name and its value are the number.
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, window, OBJID_CLIENT, count);
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, window, OBJID_CLIENT, count);
}

void CALLBACK AnnounceWhenDue(HWND window, UINT, UINT_PTR timer, DWORD) {
    KillTimer(window, timer);
    TheServing().announcementDue = false;
    Announce();
}

// On the GUI thread, for each moment or a few together.
void MomentCame(void *, bool) {
    Serving &serving = TheServing();
    if (serving.form == nullptr || serving.announcementDue)
        return; // one is coming, and will say what is true by then
    const auto due = serving.lastAnnounced + AnnouncementGap;
    const auto now = Clock::now();
    if (now >= due) {
        Announce();
        return;
    }
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    if (SetTimer(ServedWindow(), AnnouncementTimer, static_cast<UINT>(delay.count()),
                 AnnounceWhenDue) != 0)
        serving.announcementDue = true;
    else
        Announce(); // sooner rather than never
}

} // namespace

void StartAccessibility(TForm &form) {
    TheServing().form = &form;
    // On the thread of the moment: only hands it over, or takes it at once on the GUI thread.
    DrawnTextBoard::Shared().Listen([](DrawingMoment, void *) { TheServing().moment.Set(true); },
                                    nullptr);
}

void StopAccessibility() {
    Serving &serving = TheServing();
    if (serving.form == nullptr)
        return;
    DrawnTextBoard::Shared().Listen(nullptr, nullptr);
    if (serving.announcementDue)
        KillTimer(ServedWindow(), AnnouncementTimer);
    serving.announcementDue = false;
    serving.form = nullptr;
    if (serving.comStarted)
        CoUninitialize();
    serving.comStarted = false;
}

bool AnswerAccessibleObjectRequest(HWND window, WPARAM wParam, LPARAM lParam, LRESULT &result) {
    Serving &serving = TheServing();
    // The object id is a LONG, however wide the parameter that carries it.
    if (window == nullptr || window != ServedWindow() || static_cast<LONG>(lParam) != OBJID_CLIENT)
        return false;
    // COM carries the object to the client; it is set up on the first request, not before one.
    if (!serving.comStarted) {
        const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(started) && started != RPC_E_CHANGED_MODE)
            return false;
        serving.comStarted = SUCCEEDED(started);
    }
    result = AccessibleClientResult(window, wParam);
    return result != 0;
}
