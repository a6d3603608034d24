// The display that drawing contexts connect to.
#pragma once

// By default, the one named by the environment.
void SetDrawingDisplay(const char *displayName);
