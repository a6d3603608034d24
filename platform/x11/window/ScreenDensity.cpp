// The density on X: the desktop's Xft.dpi setting when it has one, otherwise the core screen's
// own. The monitors' physical size never counts: on a laptop panel it says 150 while the desktop
// works at 96.
#include "ScreenDensity.h"

#include "XftDpi.h"

#include <FL/Fl.H>
#include <FL/platform.H>
#include <X11/Xresource.h>

#include <cmath>
#include <cstdlib>
#include <string>

std::optional<int> XftDpiFromResources(std::string_view resources) {
    XrmInitialize();
    const std::string text(resources);
    XrmDatabase database = XrmGetStringDatabase(text.c_str());
    if (database == nullptr)
        return std::nullopt;
    std::optional<int> dpi;
    char *type = nullptr;
    XrmValue value{};
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        char *end = nullptr;
        const double setting = std::strtod(value.addr, &end);
        if (end != value.addr && std::isfinite(setting) && setting >= 1 && setting <= 10000)
            dpi = static_cast<int>(std::lround(setting));
    }
    XrmDestroyDatabase(database);
    return dpi;
}

int ScreenPixelsPerInch() {
    Display *display = fl_display;
    if (const char *resources = XResourceManagerString(display))
        if (const auto dpi = XftDpiFromResources(resources))
            return *dpi;
    const int screen = DefaultScreen(display);
    const int millimetres = DisplayHeightMM(display, screen);
    if (millimetres <= 0)
        return 96;
    return static_cast<int>(std::lround(DisplayHeight(display, screen) * 25.4 / millimetres));
}
