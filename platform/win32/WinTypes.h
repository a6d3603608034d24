// The handful of plain types the program's code is written against: the very types the Windows
// headers give them, so that a file of the Windows side can include both (and the compiler checks
// that they agree wherever one does).
#pragma once

using BOOL = int;
using DWORD = unsigned long;
using SIZE_T = unsigned long long;
using LPVOID = void *;
using LPDWORD = DWORD *;

// Handles: a thread's is any non-null value, 0 meaning none; windows and drawing contexts are the
// system's own.
using HANDLE = void *;
struct HWND__; // NOLINT(bugprone-reserved-identifier): the system's name
using HWND = HWND__ *;
struct HDC__; // NOLINT(bugprone-reserved-identifier): the system's name
using HDC = HDC__ *;

struct _SECURITY_ATTRIBUTES; // NOLINT(bugprone-reserved-identifier): the system's name
using LPSECURITY_ATTRIBUTES = _SECURITY_ATTRIBUTES *;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
