// What ATK asks of the toolkit it runs in: the root of the accessible objects, the toolkit's name
// and version, a way to listen to the objects' signals, which is how the AT-SPI bridge learns of
// every event, and a way to listen to the keys, through which the bridge asks the registry whether
// a screen reader takes each one. FLTK has none of this, so the program supplies it.
#pragma once

#include <atk/atk.h>

#include <functional>

// Makes `root` the root of the program's accessible objects and installs the toolkit's hooks.
// On the accessibility thread, before the bridge starts. `onListening` is called whenever the
// bridge begins to listen to the objects' events, which it does only once a screen reader listens
// to it: what was said before that went unheard.
void InstallAccessibleToolkit(AtkObject *root, std::function<void()> onListening);

// Whether anyone listens to keys: the bridge does while a screen reader is there to ask.
bool KeysListenedTo();

// Offers a key to the key listeners, one after another, until one takes it; true when one did.
// The bridge's asks the registry, and waits for the answer half a second at most.
bool OfferKey(AtkKeyEventStruct &event);
