// What ATK asks of the toolkit it runs in: the root of the accessible objects, the toolkit's name
// and version, and a way to listen to the objects' signals, which is how the AT-SPI bridge learns
// of every event. FLTK has none of this, so the program supplies it.
#pragma once

#include <atk/atk.h>

// Makes `root` the root of the program's accessible objects and installs the toolkit's hooks.
// On the accessibility thread, before the bridge starts.
void InstallAccessibleToolkit(AtkObject *root);
