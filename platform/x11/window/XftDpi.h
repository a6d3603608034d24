// The density an X desktop sets: GNOME, KDE and Xfce put the user's scaling into the resource
// database on the root window as Xft.dpi.
#pragma once

#include <optional>
#include <string_view>

// Xft.dpi from a resource database in its text form, rounded to whole pixels; nothing when it is
// absent or not a positive number.
std::optional<int> XftDpiFromResources(std::string_view resources);
