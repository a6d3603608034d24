// A screen reader's view of the program under Windows, from another process, through oleacc:
//
//   screen_reader.exe tree     the children of the "Form1" window's client area, one line each
//   screen_reader.exe events   listens, out of context, for name and value changes of the
//                              program's objects and prints each with the value read then, until
//                              the window is gone
//   screen_reader.exe bars     whether the window shows its horizontal and its vertical scroll
//                              bar: "bars 1 0", say
//
// A line is fields separated by tabs; a text that is not there is "(none)". The end-to-end tests
// under Wine run it beside the program and read what it prints.
#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <string>

namespace {

// IAccessible's interface id, kept here: the IID_IAccessible of mingw-w64's liboleacc.a is an
// import stub, whose address is code, not the id.
constexpr IID AccessibleId = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

constexpr UINT_PTR WindowWatch = 1;

HWND form = nullptr;

std::string Utf8(const wchar_t *text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

// A text the object gave, and frees it; "(none)" for none.
std::string Take(HRESULT result, BSTR text) {
    if (result != S_OK || text == nullptr) {
        SysFreeString(text);
        return "(none)";
    }
    std::string taken = Utf8(text, static_cast<int>(SysStringLen(text)));
    SysFreeString(text);
    return taken;
}

VARIANT Child(LONG id) {
    VARIANT child;
    VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = id;
    return child;
}

// role, state, name, value, default action and place of `child` of `object`, tab-separated.
std::string Describe(IAccessible &object, VARIANT child) {
    VARIANT role, state;
    VariantInit(&role);
    VariantInit(&state);
    object.get_accRole(child, &role);
    object.get_accState(child, &state);
    BSTR name = nullptr, value = nullptr, action = nullptr;
    const HRESULT named = object.get_accName(child, &name);
    const HRESULT valued = object.get_accValue(child, &value);
    const HRESULT acted = object.get_accDefaultAction(child, &action);
    LONG x = 0, y = 0, width = 0, height = 0;
    const HRESULT placed = object.accLocation(&x, &y, &width, &height, child);
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%ld\t%#lx", role.vt == VT_I4 ? role.lVal : -1L,
                  state.vt == VT_I4 ? state.lVal : -1L);
    char place[160];
    if (placed == S_OK)
        std::snprintf(place, sizeof place, "%ld\t%ld\t%ld\t%ld", x, y, width, height);
    else
        std::snprintf(place, sizeof place, "(none)\t(none)\t(none)\t(none)");
    VariantClear(&role);
    VariantClear(&state);
    return std::string(numbers) + "\t" + Take(named, name) + "\t" + Take(valued, value) + "\t" +
           Take(acted, action) + "\t" + place;
}

// A child that is an object of its own: a window, which a screen reader reads through the
// window's client area when the window's object does not answer itself.
std::string DescribeObject(IAccessible &object) {
    VARIANT role;
    VariantInit(&role);
    if (object.get_accRole(Child(CHILDID_SELF), &role) == S_OK) {
        VariantClear(&role);
        return "itself\t" + Describe(object, Child(CHILDID_SELF));
    }
    HWND window = nullptr;
    IAccessible *client = nullptr;
    if (FAILED(WindowFromAccessibleObject(&object, &window)) || window == nullptr ||
        FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), AccessibleId,
                                          reinterpret_cast<void **>(&client))) ||
        client == nullptr)
        return "unanswered";
    std::string description = "client\t" + Describe(*client, Child(CHILDID_SELF));
    client->Release();
    return description;
}

HWND FindForm() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (HWND window = FindWindowW(nullptr, L"Form1"))
            return window;
        Sleep(100);
    }
    return nullptr;
}

// Prints "children N", then "child I ROLE STATE NAME VALUE ACTION X Y WIDTH HEIGHT" for each,
// as AccessibleChildren hands them over.
int Tree() {
    IAccessible *client = nullptr;
    const HRESULT found = AccessibleObjectFromWindow(
        form, static_cast<DWORD>(OBJID_CLIENT), AccessibleId, reinterpret_cast<void **>(&client));
    if (FAILED(found) || client == nullptr) {
        std::fprintf(stderr, "AccessibleObjectFromWindow: %#lx\n", found);
        return 1;
    }
    LONG count = 0;
    client->get_accChildCount(&count);
    std::printf("children\t%ld\n", count);
    VARIANT children[16];
    LONG got = 0;
    const HRESULT listed = AccessibleChildren(client, 0, count < 16 ? count : 16, children, &got);
    if (FAILED(listed))
        std::fprintf(stderr, "AccessibleChildren: %#lx\n", listed);
    for (LONG i = 0; i < got; ++i) {
        VARIANT &child = children[i];
        IAccessible *object = nullptr;
        if (child.vt == VT_DISPATCH && child.pdispVal != nullptr &&
            SUCCEEDED(
                child.pdispVal->QueryInterface(AccessibleId, reinterpret_cast<void **>(&object)))) {
            std::printf("child\t%ld\t%s\n", i + 1, DescribeObject(*object).c_str());
            object->Release();
        } else if (child.vt == VT_I4) {
            std::printf("child\t%ld\telement\t%s\n", i + 1, Describe(*client, child).c_str());
        } else {
            std::printf("child\t%ld\tunusable\n", i + 1);
        }
        VariantClear(&child);
    }
    client->Release();
    return 0;
}

void CALLBACK Changed(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                      DWORD time) {
    if (window != form || object != OBJID_CLIENT)
        return;
    IAccessible *source = nullptr;
    VARIANT which;
    VariantInit(&which);
    std::string value = "(unreadable)";
    if (SUCCEEDED(AccessibleObjectFromEvent(window, object, child, &source, &which)) &&
        source != nullptr) {
        BSTR text = nullptr;
        const HRESULT read = source->get_accValue(which, &text);
        value = Take(read, text);
        source->Release();
    }
    VariantClear(&which);
    std::printf("event\t%s\t%lu\t%lu\t%ld\t%s\n",
                event == EVENT_OBJECT_VALUECHANGE ? "value" : "name", time, GetTickCount(), child,
                value.c_str());
    std::fflush(stdout);
}

int Events() {
    DWORD process = 0;
    GetWindowThreadProcessId(form, &process);
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr,
                                         Changed, process, 0, WINEVENT_OUTOFCONTEXT);
    if (hook == nullptr) {
        std::fprintf(stderr, "SetWinEventHook: %lu\n", GetLastError());
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    // Until the program's window is gone.
    SetTimer(nullptr, WindowWatch, 100, [](HWND, UINT, UINT_PTR, DWORD) {
        if (!IsWindow(form))
            PostQuitMessage(0);
    });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    UnhookWinEvent(hook);
    return 0;
}

// Prints "bars H V", 1 for a scroll bar the window shows and 0 for one it does not, as its style
// says. (Wine answers GetScrollBarInfo only for a window of the asking process.)
int Bars() {
    const LONG style = GetWindowLongW(form, GWL_STYLE);
    std::printf("bars\t%d\t%d\n", (style & WS_HSCROLL) != 0 ? 1 : 0,
                (style & WS_VSCROLL) != 0 ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "tree" && mode != "events" && mode != "bars") {
        std::fprintf(stderr, "usage: screen_reader.exe tree|events|bars\n");
        return 2;
    }
    form = FindForm();
    if (form == nullptr) {
        std::fprintf(stderr, "no window \"Form1\"\n");
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = mode == "tree" ? Tree() : mode == "events" ? Events() : Bars();
    std::fflush(stdout);
    CoUninitialize();
    return result;
}
