// Form layouts stored in the program's resources.
#pragma once

#include <string_view>

// The layout stored as the RCDATA resource `name` of the program's file, for as long as the
// program runs; empty when there is none. Works before main(), too.
std::string_view StoredLayout(const char *name);
