// The density on Windows: the logical pixels per inch the user's display settings give. The
// program declares itself aware of it (its manifest), so the system does not scale it instead.
#include "ScreenDensity.h"

#include <windows.h>

int ScreenPixelsPerInch() {
    HDC screen = ::GetDC(nullptr);
    const int pixelsPerInch = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr)
        ::ReleaseDC(nullptr, screen);
    return pixelsPerInch > 0 ? pixelsPerInch : 96;
}
