// The application object's X11 half: the title from the program's file, opening the display,
// the icon, and FLTK's event loop.
#include "Application.h"

#include "GuiThread.h"
#include "Resources.h"
#include "accessibility/Accessibility.h"
#include "display/DisplayCredentials.h"
#include "display/DisplayLoss.h"
#include "drawing/DrawingDisplay.h"
#include "window/MessageBoxFonts.h"

#include <FL/Fl.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <FL/fl_utf8.h>
#include <FL/platform.H>
#include <X11/XKBlib.h>
#include <X11/Xft/Xft.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

// FLTK 1.4 is a Wayland and X11 client in one library, and picks Wayland when a compositor runs,
// whatever FLTK_BACKEND says otherwise, unless the program holds this variable, true. The layer's
// drawing contexts are XCB connections that draw on the window's X window, and the window's place
// is for an X window manager to keep, so the program is always an X client: on a Wayland desktop,
// one of Xwayland. FLTK looks the variable up by name when it first needs the display, so the
// program exports it (see CMakeLists.txt). FLTK 1.3 knows only X11 and never looks.
extern "C" FL_EXPORT bool fl_disable_wayland; // NOLINT: FLTK's name
bool fl_disable_wayland = true;

namespace {

std::string ProgramPath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(program_invocation_name) : path.string();
}

// A lost display ends the program with one line, whichever thread notices first.
int OnDisplayLost(Display *) {
    ReportDisplayLost();
}

// Opens the X display that DISPLAY names and gives it to FLTK; without one, says so in a line and
// ends the program with code 2, as scripts/run does when DISPLAY is not set.
void OpenDisplay() {
    NameDisplayCredentials();
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char *name = XDisplayName(nullptr);
        if (*name == '\0')
            std::fprintf(stderr, "%s: no X display: DISPLAY is not set\n",
                         program_invocation_short_name);
        else
            std::fprintf(stderr, "%s: cannot open the X display %s\n",
                         program_invocation_short_name, name);
        std::exit(2); // NOLINT(concurrency-mt-unsafe): start-up, no other thread yet
    }
#if FL_API_VERSION >= 10400
    fl_x11_use_display(display);
    fl_open_display();
    // FLTK 1.4 scales windows and everything in them by Xft.dpi over 96 (and by
    // FLTK_SCALING_FACTOR), and lets Ctrl with +, - or 0 rescale them. The form scales its font
    // and buttons by the desktop's density itself, and keeps its window's place and outer size,
    // as with FLTK 1.3, so FLTK's own scale stays 1.
    for (int screen = 0; screen < Fl::screen_count(); ++screen)
        Fl::screen_scale(screen, 1.0F);
    Fl::keyboard_screen_scaling(0);
#else
    fl_open_display(display);
#endif
}

// A keyboard grab takes the keys from the focused window for as long as it lasts: a screen reader's
// key held down, a window manager's switcher. X reports it as the focus leaving the window and
// coming back, with the grab's modes; the window stays the one the user works in, so FLTK is not
// told. A real change of focus made during a grab comes with modes of its own, and is.
int IgnoreGrabFocus(void *event, void *) {
    const XEvent &x = *static_cast<const XEvent *>(event);
    return (x.type == FocusIn || x.type == FocusOut) &&
                   (x.xfocus.mode == NotifyGrab || x.xfocus.mode == NotifyUngrab)
               ? 1
               : 0;
}

// Made before main() runs, on the thread that becomes the GUI thread.
TApplication theApplication;

} // namespace

TApplication *Application = &theApplication;

std::string TitleFromProgramPath(std::string_view path) {
    const auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    // Letters are UTF-8 characters; a byte that is not part of one is kept as it is.
    std::string title;
    const char *end = name.data() + name.size();
    for (const char *p = name.data(); p < end;) {
        int length = 1;
        const unsigned character = fl_utf8decode(p, end, &length);
        if (length == 1 && static_cast<unsigned char>(*p) >= 0x80) {
            title += *p;
        } else {
            char utf8[8];
            const bool first = p == name.data();
            title.append(
                utf8, static_cast<std::size_t>(fl_utf8encode(
                          first ? character : static_cast<unsigned>(fl_tolower(character)), utf8)));
        }
        p += length;
    }
    return title;
}

TApplication::TApplication() : Title(TitleFromProgramPath(ProgramPath())) {
    MarkGuiThread();
}

void TApplication::Initialize() {
    // libxcb polls the socket before it writes, but the server can vanish in between; the write
    // would then end the process with SIGPIPE, silently. Ignored, the write fails, and the loss
    // is reported like any other. The program writes to no other pipe or socket whose reader
    // could go away.
    std::signal(SIGPIPE, SIG_IGN);
    OpenDisplay();
    XSetIOErrorHandler(OnDisplayLost);
    Fl::add_system_handler(IgnoreGrabFocus, nullptr);
    // On a screen whose visual has a colour map (8 bits), Xft blends text through the render
    // extension, which can write back only the colours the server allocated for itself at its
    // start: every caption's box comes out in one of those instead of the button's face. Drawn
    // with the core protocol, text is in its own colour, unsmoothed, as such a visual allows.
    if (fl_visual->visual->c_class != TrueColor) {
        FcPattern *defaults = FcPatternCreate();
        FcPatternAddBool(defaults, XFT_RENDER, FcFalse);
        XftDefaultSet(fl_display, defaults); // which keeps it
    }
    // A held key repeats as presses alone, with no release before each, so that a button can
    // tell a key still down from one pressed anew.
    XkbSetDetectableAutoRepeat(fl_display, True, nullptr);
    // With the fonts' settings above.
    LoadMessageBoxFonts();
}

void TApplication::RefuseLayout(const ELayoutError &error) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.what());
    std::exit(1); // NOLINT(concurrency-mt-unsafe): start-up, no other thread yet
}

void TApplication::Run() {
    if (MainForm == nullptr)
        return;
    Fl_Window::default_xclass(Title.c_str());
    // Every image of the icon, so that the desktop shows the one drawn for each size.
    std::vector<std::unique_ptr<Fl_RGB_Image>> iconImages;
    std::array<const Fl_RGB_Image *, MAINICON.size()> icons{};
    for (std::size_t i = 0; i < MAINICON.size(); ++i) {
        const Fl_Pixmap pixmap(MAINICON[i]);
        iconImages.push_back(std::make_unique<Fl_RGB_Image>(&pixmap));
        icons[i] = iconImages.back().get();
    }
    Fl_Window::default_icons(icons.data(), static_cast<int>(icons.size()));
    SetDrawingDisplay(XDisplayString(fl_display));
    // FLTK's thread support: from here on other threads may wake the event loop with
    // Fl::awake, and a state they hand over takes effect before any later event.
    Fl::lock();
    AcceptHandOvers();
    // Screen readers: the bridge starts on a thread of its own once the window is drawn.
    StartAccessibility(*MainForm, Title);
    MainForm->Show();
    while (MainForm->Visible())
        Fl::wait(1e20);
    StopAccessibility();
}
