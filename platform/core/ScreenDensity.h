// The screen's density, as the desktop sets it.
#pragma once

// Pixels per inch, as the user's desktop has it; needs the display open. The system's side.
int ScreenPixelsPerInch();
