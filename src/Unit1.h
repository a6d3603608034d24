// The main window: four buttons that run the count with and without a worker thread, and
// suspend and resume the worker.
#pragma once

#include "Controls.h"
#include "Forms.h"
#include "WinTypes.h"

class TForm1 : public TForm {
public: // published
    TButton *Button1 = nullptr;
    TButton *Button2 = nullptr;
    TButton *Button3 = nullptr;
    TButton *Button4 = nullptr;
    void Button1Click(TObject *Sender);
    void Button3Click(TObject *Sender);
    void Button4Click(TObject *Sender);
    void Button2Click(TObject *Sender);

    // The fields and handlers the stored layout binds to by name.
    static const TFormClass<TForm1> ClassInfo;
};

extern TForm1 *Form1;

// The worker started most recently, or 0 when none was, or the last start failed.
extern HANDLE ThreadHandle;
extern DWORD ThreadId;

// Counts from 0 to 4,000,000 and draws every number at (10, 10) of Form1's client area, then
// enables Button1. Shaped as a thread's start routine; Parameter is not used.
DWORD CountProc(LPVOID Parameter);
