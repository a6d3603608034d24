// Forms: top-level windows built from a stored layout.
#pragma once

#include "Controls.h"
#include "LayoutProperties.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The system's own top-level window that a TForm shows as; each system's side defines it.
class FormWindow;

// A colour as 0x00BBGGRR, or one of the system colours below.
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSystemColor = 0xFF000000;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clBtnText = clSystemColor | 18;

// The colour as 0x00RRGGBB, with system colours resolved.
std::uint32_t ColorToRgb(TColor color);

struct TFont {
    std::string Name = "MS Sans Serif";
    int Height = -11; // negative: the characters' height in pixels
    TColor Color = clWindowText;
    bool Bold = false;
    bool Italic = false;
};

// What becomes of a layout made at one density on a screen of another. The font's height goes by
// the ratio of the densities, in whole pixels; the controls' places and sizes go by how much taller
// a line of that same font has grown, `lineHeight` measuring the font at a given height. A font
// that stands in for the layout's own, with lines of another height, thus scales the controls
// only as much as it grows itself, and a font whose height stays the same scales nothing.
struct DensityScaling {
    int fontHeight;    // the font's new height, signed as TFont::Height
    int lineAfter = 1; // the controls scale by lineAfter / lineBefore
    int lineBefore = 1;
};
DensityScaling ScaleForDensity(int fontHeight, int layoutPixelsPerInch, int screenPixelsPerInch,
                               const std::function<int(int fontHeight)> &lineHeight);

// What a stored layout may bind to by name: a form class's published fields and handlers.
template <class Form> struct TFormClass {
    const char *ClassName;
    const char *LayoutName;
    std::string_view Layout;
    std::vector<std::pair<const char *, TButton * Form::*>> Fields;
    std::vector<std::pair<const char *, void (Form::*)(TObject *)>> Handlers;
};

class TForm : public TWinControl {
public:
    TForm();
    ~TForm() override;

    std::string Caption;
    TColor Color = clBtnFace;
    TFont Font;
    int PixelsPerInch = 96;
    int TextHeight = 13;

    // The properties a stored layout may give a form.
    static const LayoutSetters<TForm> &LayoutProperties();

    // Builds the form from a parsed layout: properties set, controls created, fields bound and
    // handlers wired. Throws ELayoutError for anything in it that does not fit.
    void ReadLayout(const LayoutObject &layout, const LayoutBindings &bindings);

    // Arranges the window for the screen and shows it at its place and size (outer, frame
    // included). Needs the display open.
    void Show();
    bool Visible() const;
    void Hide();

    // The buttons, in tab order.
    const std::vector<std::unique_ptr<TButton>> &Buttons() const { return buttons_; }
    // The system's window the form shows as.
    FormWindow &Window() const { return *window_; }

    // Called when the user asks to close the window.
    std::function<void()> OnCloseRequest;

private:
    friend class FormWindow;

    // Keyboard focus: the first or the next enabled button in tab order, or the window itself
    // when none is enabled.
    void FocusFirst();
    void FocusNext(bool forward);
    // The next button from position `current` on that can take the focus, or the window.
    void FocusFrom(int current, bool forward);
    void FocusWindow();

    // The pixel height of a line of text in the form's font at the given height.
    int MeasureTextHeight(int fontHeight) const;
    void ApplyFont();
    // Scales the font for the screen's density, and the buttons for how much taller its lines got.
    void ScaleForScreen();
    // Places the controls and gives the window its caption, colours and font.
    void Arrange();

    std::unique_ptr<FormWindow> window_;
    std::vector<std::unique_ptr<TButton>> buttons_; // in tab order
};
