/*
 * Draws a count from 0 to 4000000 on the form. Button1Click runs the loop on a new thread and
 * keeps its handle in ThreadHandle, through which Button3Click suspends it and Button4Click
 * resumes it. Button2Click calls the same loop directly, so that handler does not return until the
 * last number is drawn.
 */
#include "Unit1.h"

#include "Dialogs.h"
#include "DrawingContext.h"
#include "SysUtils.h"
#include "Threads.h"

extern const std::string_view Unit1_dfm;

const TFormClass<TForm1> TForm1::ClassInfo = {
    "TForm1",
    "Unit1.dfm",
    Unit1_dfm,
    {{"Button1", &TForm1::Button1},
     {"Button2", &TForm1::Button2},
     {"Button3", &TForm1::Button3},
     {"Button4", &TForm1::Button4}},
    {{"Button1Click", &TForm1::Button1Click},
     {"Button3Click", &TForm1::Button3Click},
     {"Button4Click", &TForm1::Button4Click},
     {"Button2Click", &TForm1::Button2Click}},
};

TForm1 *Form1;

HANDLE ThreadHandle = 0;
DWORD ThreadId = 0;

DWORD CountProc(LPVOID /*Parameter*/) {
    HDC Dc = GetDC(Form1->Handle);
    String Text;
    for (int Count = 0; Count <= 4000000; ++Count) {
        Text = IntToStr(Count);
        // Within a run the text never gets shorter: 10 follows 9.
        TextOutA(Dc, 10, 10, Text.c_str(), static_cast<int>(Text.length()));
    }
    // Reached only after 4000000 is drawn; undoes the disabling in Button1Click.
    Form1->Button1->Enabled = true;
    ReleaseDC(Form1->Handle, Dc);
    return 0;
}

void TForm1::Button1Click(TObject * /*Sender*/) {
    Form1->Button1->Enabled = false;
    ThreadHandle = CreateThread(nullptr, 0, CountProc, nullptr, 0, &ThreadId);
    if (ThreadHandle == 0)
        ShowMessage("No THread");
}

void TForm1::Button3Click(TObject * /*Sender*/) {
    SuspendThread(ThreadHandle);
    Form1->Button3->Enabled = false;
}

void TForm1::Button4Click(TObject * /*Sender*/) {
    Form1->Button3->Enabled = true;
    ResumeThread(ThreadHandle);
}

void TForm1::Button2Click(TObject * /*Sender*/) {
    CountProc(nullptr);
}
