// Resources the program carries.
#pragma once

// The application icon, 32 x 32 pixels in 16 colours, as XPM data.
extern const char *const *const MAINICON;
