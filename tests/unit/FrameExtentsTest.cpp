#include "window/FrameExtents.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>

std::ostream &operator<<(std::ostream &os, const ClientRect &r) {
    return os << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

// The main window's outer rectangle: the inside is what the frame leaves of it, unless the frame
// would leave nothing, and then the whole rectangle, as without a frame.
TEST(InsideOf, IsWhatTheFrameLeavesOrTheWholeWindowWhenItLeavesNothing) {
    const ClientRect outer{402, 345, 406, 96};
    const struct {
        const char *frame;
        FrameExtents extents;
        ClientRect inside;
    } cases[] = {
        {"none", {}, outer},
        {"openbox's", {1, 1, 21, 4}, {403, 366, 404, 71}},
        {"a thick one", {6, 6, 27, 6}, {408, 372, 394, 63}},
        {"one that leaves a pixel across", {200, 205, 0, 0}, {602, 345, 1, 96}},
        {"one that leaves a pixel down", {0, 0, 90, 5}, {402, 435, 406, 1}},
        // 97 pixels of frame and shadow from top to bottom
        {"weston 14's, shadow included", {38, 38, 59, 38}, outer},
        {"as tall as the window", {0, 0, 48, 48}, outer},
        {"as wide as the window", {203, 203, 0, 0}, outer},
        {"wider than the window on one side", {407, 0, 0, 0}, outer},
        {"a negative side", {-5, 0, 0, 0}, outer},
        {"sides too large to add", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, outer},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InsideOf(outer, c.extents), c.inside) << c.frame;
}

// A layout's rectangle of no size still makes a window of a pixel, with a frame or without one.
TEST(InsideOf, IsNeverLessThanAPixel) {
    for (const FrameExtents &frame : {FrameExtents{}, FrameExtents{1, 1, 21, 4}})
        EXPECT_EQ(InsideOf({10, 20, 0, -3}, frame), (ClientRect{10, 20, 1, 1}));
}
