// The program's colours as FLTK draws them.
#pragma once

#include "Forms.h"

#include <FL/Enumerations.H>

// The FLTK colour that draws `color` as exactly as the screen allows.
Fl_Color ToFlColor(TColor color);
