// The fonts of the message box, loaded ahead of it.
#pragma once

// Loads the fonts a message box draws with, for the box to find them loaded when it shows. A box
// often tells that something has run out, memory among them, when loading a font can fail: FLTK
// 1.4 draws through cairo and pango, which take megabytes of address space to load one.
void LoadMessageBoxFonts();
