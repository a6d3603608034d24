// How much the window manager's frame adds around a top-level window.
#pragma once

struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// Asks the running window manager what frame it would give a new window; all zero when no
// window manager runs or it does not answer in time. Needs the display open.
FrameExtents QueryFrameExtents();
