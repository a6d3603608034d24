// Resources the program carries.
#pragma once

#include <array>

// The application icon: its images of 16 x 16, 32 x 32 and 48 x 48 pixels, in 16 colours, as XPM
// data, smallest first.
extern const std::array<const char *const *, 3> MAINICON;
