// The application object's portable half: the forms it makes from their stored layouts, and
// what closing the main form sets going. Start-up, the event loop and the title are the system's
// side, in the system's Application.cpp.
#include "Application.h"

#include "Threads.h"

namespace {

// How long the end of the program waits for workers to stop drawing before the window goes.
constexpr auto WorkerStopPatience = std::chrono::milliseconds(500);

} // namespace

void TApplication::AddForm(TForm *form, std::string_view layout, const char *layoutName,
                           const LayoutBindings &bindings) {
    try {
        form->ReadLayout(ParseLayout(layout, layoutName), bindings);
    } catch (const ELayoutError &error) {
        RefuseLayout(error);
    }
    if (MainForm == nullptr) {
        MainForm = form;
        form->OnCloseRequest = [form] {
            // No worker may draw onto the window once it is gone: they all stop first, for good.
            StopAllWorkers(WorkerStopPatience);
            form->Hide();
        };
    }
}
