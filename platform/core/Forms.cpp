// The form's portable half: its layout properties, colours, density scaling and tab order. The
// system's side (the window it shows as) is in the system's Forms.cpp.
#include "Forms.h"

#include "ScreenDensity.h"
#include "SysUtils.h"

namespace {

TColor ColorValue(const LayoutProperty &property) {
    if (property.value.kind == LayoutValue::Kind::Integer)
        return static_cast<TColor>(IntegerValue(property, 0, 0xFFFFFF));
    return OneOfValue<TColor>(property, {{"clBlack", clBlack},
                                         {"clWhite", clWhite},
                                         {"clBtnFace", clBtnFace},
                                         {"clBtnText", clBtnText},
                                         {"clWindow", clWindow},
                                         {"clWindowText", clWindowText}});
}

} // namespace

// The system colours are matched first and get fixed values here; any other colour has its red and
// blue bytes swapped, so 0x00112233 becomes 0x332211. Bits above the low 24 are dropped.
std::uint32_t ColorToRgb(TColor color) {
    switch (color) {
    case clBtnFace:
        return 0xF0F0F0;
    case clWindow:
        return 0xFFFFFF;
    case clWindowText:
    case clBtnText:
        return 0x000000;
    default:
        // 0x00BBGGRR to 0x00RRGGBB
        return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
    }
}

const LayoutSetters<TForm> &TForm::LayoutProperties() {
    using P = const LayoutProperty &;
    using B = const LayoutBindings &;
    // Built once, on the first call. The setters capture nothing and get the form as an argument,
    // so one table serves every form.
    static const LayoutSetters<TForm> setters = {
        {"Left", [](TForm &f, P p, B) { f.Left = CoordinateValue(p); }},
        {"Top", [](TForm &f, P p, B) { f.Top = CoordinateValue(p); }},
        {"Width", [](TForm &f, P p, B) { f.Width = SizeValue(p); }},
        {"Height", [](TForm &f, P p, B) { f.Height = SizeValue(p); }},
        {"Caption", [](TForm &f, P p, B) { f.Caption = TextValue(p); }},
        {"Color", [](TForm &f, P p, B) { f.Color = ColorValue(p); }},
        // Which 8-bit code page the font's letters come from: the captions are Unicode here,
        // so it changes nothing, but it must be one of these.
        {"Font.Charset",
         [](TForm &, P p, B) {
             if (p.value.kind == LayoutValue::Kind::Integer)
                 IntegerValue(p, 0, 255);
             else
                 OneOfValue<int>(
                     p, {{"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", 1}, {"RUSSIAN_CHARSET", 204}});
         }},
        {"Font.Color", [](TForm &f, P p, B) { f.Font.Color = ColorValue(p); }},
        {"Font.Height",
         [](TForm &f, P p, B) {
             f.Font.Height = static_cast<int>(IntegerValue(p, -1000, 1000));
             // The range spans both signs, so 0 lies inside it and needs its own check.
             if (f.Font.Height == 0)
                 RefuseProperty(p, "'Font.Height' must not be 0");
         }},
        {"Font.Name",
         [](TForm &f, P p, B) {
             f.Font.Name = TextValue(p);
             if (f.Font.Name.empty())
                 RefuseProperty(p, "'Font.Name' is empty");
         }},
        {"Font.Style",
         [](TForm &f, P p, B) {
             if (p.value.kind != LayoutValue::Kind::Set)
                 RefuseProperty(p, "'Font.Style' needs a set such as [fsBold]");
             // The set replaces the style as a whole: both flags are cleared first, so [] gives a
             // plain font and [fsItalic] drops an earlier bold.
             f.Font.Bold = f.Font.Italic = false;
             for (const std::string &style : p.value.items) {
                 if (style == "fsBold")
                     f.Font.Bold = true;
                 else if (style == "fsItalic")
                     f.Font.Italic = true;
                 else
                     RefuseProperty(p, "unknown font style '" + style + "'");
             }
         }},
        // Whether creation handlers run in the old order: the program has none, so it changes
        // nothing, but it must be a boolean.
        {"OldCreateOrder", [](TForm &, P p, B) { BooleanValue(p); }},
        {"PixelsPerInch",
         [](TForm &f, P p, B) { f.PixelsPerInch = static_cast<int>(IntegerValue(p, 1, 10000)); }},
        {"TextHeight",
         [](TForm &f, P p, B) { f.TextHeight = static_cast<int>(IntegerValue(p, 1, 10000)); }},
    };
    return setters;
}

// The font follows the ratio of the densities, while the layout is to follow the ratio of the
// measured line heights, which need not be the same. A height of -11 taken from 96 to 120 becomes
// -14; if the lines then measure 13 before and 16 after, the layout grows by 16/13, not by 120/96.
DensityScaling ScaleForDensity(int fontHeight, int layoutPixelsPerInch, int screenPixelsPerInch,
                               const std::function<int(int fontHeight)> &lineHeight) {
    DensityScaling scaling{MulDiv(fontHeight, screenPixelsPerInch, layoutPixelsPerInch)};
    if (scaling.fontHeight == fontHeight)
        return scaling;
    const int before = lineHeight(fontHeight);
    const int after = lineHeight(scaling.fontHeight);
    // lineBefore later serves as a divisor, and MulDiv answers -1 for a zero one, which would put
    // every button at -1. Without two usable measurements the ratio keeps its defaults.
    if (before > 0 && after > 0) {
        scaling.lineAfter = after;
        scaling.lineBefore = before;
    }
    return scaling;
}

void TForm::ScaleForScreen() {
    const int screenPixelsPerInch = ScreenPixelsPerInch();
    // PixelsPerInch is updated below, so a second call at the same density stops here instead of
    // enlarging the form again.
    if (screenPixelsPerInch == PixelsPerInch)
        return;
    const DensityScaling scaling =
        ScaleForDensity(Font.Height, PixelsPerInch, screenPixelsPerInch,
                        [this](int fontHeight) { return MeasureTextHeight(fontHeight); });
    Font.Height = scaling.fontHeight;
    PixelsPerInch = screenPixelsPerInch;
    ApplyFont();
    // The font is already applied by now: its height can change while the line height does not,
    // and then only the buttons and TextHeight stay as they were.
    if (scaling.lineAfter == scaling.lineBefore)
        return;
    for (const auto &button : buttons_) {
        // Each value is rounded by itself, so touching buttons may part by a pixel. At 16/13, Left
        // 10 and Width 75 become 12 and 92, ending at 104, while a neighbour at 85 moves to 105.
        button->Left = MulDiv(button->Left, scaling.lineAfter, scaling.lineBefore);
        button->Top = MulDiv(button->Top, scaling.lineAfter, scaling.lineBefore);
        button->Width = MulDiv(button->Width, scaling.lineAfter, scaling.lineBefore);
        button->Height = MulDiv(button->Height, scaling.lineAfter, scaling.lineBefore);
    }
    TextHeight = MulDiv(TextHeight, scaling.lineAfter, scaling.lineBefore);
}

void TForm::FocusFirst() {
    FocusFrom(-1, true);
}

void TForm::FocusNext(bool forward) {
    const int count = static_cast<int>(buttons_.size());
    // With no button focused, the search starts just outside the list, so that the first step
    // lands on index 0 going forward or on the last button going back.
    int current = forward ? -1 : count;
    for (int i = 0; i < count; ++i)
        if (buttons_[static_cast<std::size_t>(i)]->Focused())
            current = i;
    FocusFrom(current, forward);
}

// Tries each button at most once, in the order of buttons_, wrapping at the ends. The last step
// comes back to the current button, so focus can stay there when no other accepts it.
void TForm::FocusFrom(int current, bool forward) {
    const int count = static_cast<int>(buttons_.size());
    for (int step = 1; step <= count; ++step) {
        int next = (current + (forward ? step : -step)) % count;
        // The remainder keeps the sign of its left side: with three buttons, one step back from 0
        // gives -1, and adding 3 makes it 2.
        if (next < 0)
            next += count;
        if (buttons_[static_cast<std::size_t>(next)]->TakeFocus())
            return;
    }
    // Reached when every button declined or there are none; the loop does not run for an empty
    // list, so nothing is divided by zero.
    FocusWindow();
}
