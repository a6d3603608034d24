// The application object's Windows half: the title from the program's file, and the message loop.
#include "Application.h"

#include "GuiThread.h"
#include "WideText.h"
#include "accessibility/Accessibility.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

// The length of the UTF-8 character that starts at `text`, or 0 when none does.
int CharacterLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || static_cast<std::size_t>(length) > text.size())
        return 0;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0) == 0)
        return 0;
    return length;
}

// Made before main() runs, on the thread that becomes the GUI thread.
TApplication theApplication;

} // namespace

TApplication *Application = &theApplication;

std::string TitleFromProgramPath(std::string_view path) {
    const auto separator = path.find_last_of("\\/");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    name = name.substr(0, name.find('.'));
    // Letters are UTF-8 characters, lowered as the system lowers them; a byte that is not part of
    // one is kept as it is.
    std::string title;
    bool first = true;
    while (!name.empty()) {
        const int length = CharacterLength(name);
        if (length == 0) {
            title += name.front();
            name.remove_prefix(1);
        } else {
            std::wstring character = Widen(name.substr(0, static_cast<std::size_t>(length)));
            if (!first)
                CharLowerBuffW(character.data(), static_cast<DWORD>(character.size()));
            title += Narrow(character);
            name.remove_prefix(static_cast<std::size_t>(length));
        }
        first = false;
    }
    return title;
}

TApplication::TApplication() : Title(TitleFromProgramPath(ProgramPath())) {
    MarkGuiThread();
}

void TApplication::Initialize() {
    // Nothing to open: the window system is there for every Windows program.
}

void TApplication::RefuseLayout(const ELayoutError &error) {
    std::fprintf(stderr, "%s: %s\n", theApplication.Title.c_str(), error.what());
    MessageBoxW(nullptr, Widen(error.what()).c_str(), Widen(theApplication.Title).c_str(),
                MB_OK | MB_ICONERROR);
    std::exit(1); // NOLINT(concurrency-mt-unsafe): start-up, no other thread yet
}

void TApplication::Run() {
    if (MainForm == nullptr)
        return;
    AcceptHandOvers();
    StartAccessibility(*MainForm);
    MainForm->Show();
    MSG message;
    while (MainForm->Visible() && GetMessageW(&message, nullptr, 0, 0) > 0) {
        // What other threads handed over takes effect before anything that came after it.
        HandedOverState::ApplyPending();
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    StopAccessibility();
}
