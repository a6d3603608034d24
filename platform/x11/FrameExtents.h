// Where a top-level window goes once the window manager has framed it.
#pragma once

#include <functional>
#include <vector>

class Fl_Window;

// How much the window manager's frame adds around a top-level window.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    bool operator==(const FrameExtents &) const = default;
};

// A window's inside, in screen pixels.
struct ClientRect {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
};

// Shows a top-level window where it belongs for the frame it gets: place says where the window's
// inside goes for a given frame. The window manager is asked for the frame before the window is
// mapped, and the window placed for its answer, or for no frame when it cannot say in time (some
// never answer). When the frame it then sets on the mapped window differs from that, the window
// is placed again, once. Without a window manager there is no frame. A window manager that never
// tells its frame (weston's, for one) gets the window placed as if it had none.
class FramedWindow {
public:
    using Placement = std::function<ClientRect(const FrameExtents &frame)>;

    FramedWindow(Fl_Window &window, Placement place);
    ~FramedWindow();
    FramedWindow(const FramedWindow &) = delete;
    FramedWindow &operator=(const FramedWindow &) = delete;

    // Needs the display open. beforeMap, when given, is called with the new X window once FLTK has
    // made it and before any window manager sees it: what it sets there is what the window is
    // managed by.
    void Show(const std::function<void(unsigned long window)> &beforeMap = {});

private:
    // The windows waiting for their frame, and the one handler of X events that serves them.
    static std::vector<FramedWindow *> &Watching();
    static int OnSystemEvent(void *event, void *);
    // The frame may have been set: if so, place the window for it, once.
    void FrameSet();
    void Place(const FrameExtents &frame);
    void StopWatching();

    Fl_Window &window_;
    Placement place_;
    FrameExtents assumed_;
    unsigned long extentsAtom_ = 0;
};
