// The message box: the system's own, owned by the main window, which it keeps disabled while it
// is up. With one OK button, Enter and Esc both close it.
#include "Dialogs.h"

#include "Application.h"
#include "WideText.h"

#include <windows.h>

void ShowMessage(const std::string &text) {
    HWND owner = Application->MainForm != nullptr ? Application->MainForm->Handle : HWND{};
    MessageBoxW(owner, Widen(text).c_str(), Widen(Application->Title).c_str(), MB_OK);
}
