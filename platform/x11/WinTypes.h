// The handful of plain types the program's code is written against.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int;
using DWORD = std::uint32_t;
using SIZE_T = std::size_t;
using LPVOID = void *;
using LPDWORD = DWORD *;

// A window is named by its X window id.
using HWND = std::uint32_t;

// Thread handles are small non-zero numbers; 0 means none.
using HANDLE = std::uint32_t;

struct DrawingContext;
using HDC = DrawingContext *;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES *;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
