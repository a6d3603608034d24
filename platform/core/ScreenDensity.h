// The screen's density, as the desktop sets it.
#pragma once

#include <optional>
#include <string_view>

// Pixels per inch: the desktop's Xft.dpi setting when it has one (GNOME, KDE and Xfce set it when
// the user scales), otherwise the core screen's own density. The monitors' physical size never
// counts: on a laptop panel it says 150 while the desktop works at 96. Needs the display open.
int ScreenPixelsPerInch();

// Xft.dpi from a resource database in its text form, rounded to whole pixels; nothing when it is
// absent or not a positive number.
std::optional<int> XftDpiFromResources(std::string_view resources);
