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
    bool operator==(const ClientRect &) const = default;
};

// Where a window's inside goes for its outer rectangle, frame included, to be `outer`. A frame that
// would leave no inside is not one the window can live in, and the window is placed as if it had
// none: weston 14's window manager tells its shadow as part of its frame, 97 pixels from top to
// bottom all told, more than a short window's whole height.
ClientRect InsideOf(const ClientRect &outer, const FrameExtents &frame);

// Shows a top-level window where it belongs for the frame it gets: place says where the window's
// inside goes for a given frame. The window manager is asked for the frame before the window is
// mapped, and the window placed for its answer, or for no frame when it cannot say in time (some
// never answer). Without a window manager there is no frame. Whenever a window manager takes the
// window over, as it maps it, or later (one started after the window, or one that replaces
// another), the first frame it then sets on the window places the window again, once, if the
// window is not already where that frame puts it: the user may move it afterwards, and a frame
// that changes later (a new theme) moves nothing. A window manager that never tells its frame
// (weston 10's, for one) gets the window placed as if it had none.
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

    // The frame the window manager has last set on the window; none while no window manager
    // holds it, or while the one that does tells no frame.
    FrameExtents Frame() const { return frame_; }

private:
    // The shown windows, and the one handler of X events that serves them.
    static std::vector<FramedWindow *> &Watching();
    static int OnSystemEvent(void *event, void *);
    // A window manager has put the window into a frame of its own, or back onto the root.
    void Reparented(unsigned long parent);
    // The frame may have been set: note it, and if a window manager has taken the window over and
    // not told its frame since, place the window for it.
    void FrameSet();
    void Place(const FrameExtents &frame);
    void StopWatching();

    Fl_Window &window_;
    Placement place_;
    // A window manager has taken the window over, and the first frame it sets places the window.
    bool awaitingFrame_ = false;
    // The window that held ours when it was last placed for a frame: a window manager's frame,
    // or the root; 0 before then, and once a window manager has given the window up.
    unsigned long placedIn_ = 0;
    unsigned long extentsAtom_ = 0;
    FrameExtents frame_;
};
