// What a screen reader is told of a form: its caption, where it is, whether it is shown and
// active, and its buttons with their captions, places, states and the keyboard focus. The GUI
// thread describes the form; the accessibility thread keeps the latest description and answers
// from it, whatever the GUI thread is busy with.
#pragma once

#include <string>
#include <vector>

class TForm;

// A rectangle in pixels.
struct PixelBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelBox &) const = default;
};

struct FormDescription {
    struct Button {
        std::string caption;
        PixelBox place; // in the client area
        bool enabled = false;
        bool focused = false;
        bool showing = false; // the window is mapped and the button in view
        bool operator==(const Button &) const = default;
    };

    std::string caption;
    unsigned long window = 0;    // its X window, 0 before it is shown
    PixelBox client;             // the client area, on the screen
    PixelBox outer;              // the window with its frame, on the screen
    bool showing = false;        // mapped
    bool active = false;         // the keyboard focus is in it
    bool focused = false;        // the keyboard focus is on the window itself, not on a button
    std::vector<Button> buttons; // in tab order
    bool operator==(const FormDescription &) const = default;
};

// The form as it is now. On the GUI thread. Fills `description` in place, so that describing the
// same form again allocates nothing.
void DescribeForm(const TForm &form, FormDescription &description);
