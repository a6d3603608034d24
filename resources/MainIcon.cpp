// The application icon.
#include "Resources.h"

#include "mainicon-16.xpm"
#include "mainicon-32.xpm"
#include "mainicon-48.xpm"

// Holds only pointers to the included XPM arrays, ordered 16, 32, 48 by name.
const std::array<const char *const *, 3> MAINICON = {mainicon_16_xpm, mainicon_32_xpm,
                                                     mainicon_48_xpm};
