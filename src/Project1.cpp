// The program's entry: build the main window from its stored layout and run until it is closed.
#include "Application.h"
#include "Unit1.h"

int main() {
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
