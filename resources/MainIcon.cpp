// The application icon.
#include "Resources.h"

#include "mainicon.xpm"

const char *const *const MAINICON = mainicon_xpm;
