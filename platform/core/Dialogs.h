// Message boxes.
#pragma once

#include <string>

// Shows text in a modal box centred on the main window's monitor (the screen, where it is one
// monitor), captioned with the application's title, with one OK button that also answers Enter
// and Esc; returns when the box is closed.
void ShowMessage(const std::string &text);
