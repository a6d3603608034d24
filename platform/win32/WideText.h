// Text as the Windows side passes it to the system: the layer's UTF-8 as UTF-16 and back.
#pragma once

#include <string>
#include <string_view>

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
