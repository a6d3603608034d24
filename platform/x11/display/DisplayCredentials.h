// Where every connection to the display reads its credentials.
#pragma once

// Puts in XAUTHORITY the file that libXau reads by default ($HOME/.Xauthority), when nothing
// names one there. libXau builds that default name, on every connection, in one buffer for the
// whole process: two threads that connect at once (a drawing context, and the screen readers'
// bridge reading the bus's address off the root window) would write it together. Named in the
// environment, it is only read. Call it at start-up, before any other thread.
void NameDisplayCredentials();
