/*
 * Finds a resource in the running program's own module and returns a view straight onto its bytes,
 * so nothing is copied or freed.
 */
#include "StoredLayout.h"

#include <windows.h>

std::string_view StoredLayout(const char *name) {
    HRSRC resource = FindResourceA(nullptr, name, MAKEINTRESOURCEA(10)); // RT_RCDATA
    if (resource == nullptr)
        return {};
    HGLOBAL loaded = LoadResource(nullptr, resource);
    const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr)
        return {};
    return {static_cast<const char *>(data), SizeofResource(nullptr, resource)};
}
