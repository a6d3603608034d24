#include "Forms.h"

#include "FrameExtents.h"
#include "ScreenDensity.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Fonts that a layout may name but the system does not have, and what to draw with instead: a
// font of the same line height that has Cyrillic letters.
const char *SubstituteFont(const std::string &name) {
    if (name == "MS Sans Serif")
        return "Liberation Sans";
    return name.c_str();
}

// FLTK keeps the name it is given for a font, so each name lives as long as the program.
const char *LastingFontName(const std::string &name) {
    static auto *const names = new std::set<std::string>;
    return names->insert(name).first->c_str();
}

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

// The client area scrolls; keys it leaves to the window, Tab among them.
class ClientArea : public Fl_Scroll {
public:
    ClientArea() : Fl_Scroll(0, 0, 1, 1) {}

    int handle(int event) override {
        if (event == FL_KEYBOARD && Fl::event_key() == FL_Tab)
            return 0;
        return Fl_Scroll::handle(event);
    }
};

Fl_Color ToFlColor(TColor color) {
    const std::uint32_t rgb = ColorToRgb(color);
    return fl_rgb_color(static_cast<uchar>(rgb >> 16), static_cast<uchar>(rgb >> 8),
                        static_cast<uchar>(rgb));
}

} // namespace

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

// The form's top-level window: passes close requests to the form (but not Escape, which closes
// FLTK windows by default) and keeps keyboard focus on the form's terms. Tab reaches it from
// whichever button has the focus, as FLTK hands a key a widget leaves to the widget's parents.
class FormWindow : public Fl_Window {
public:
    explicit FormWindow(TForm &form) : Fl_Window(0, 0, 1, 1), form_(form) {
        callback(
            [](Fl_Widget *, void *form) {
                if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)
                    return;
                auto *self = static_cast<TForm *>(form);
                if (self->OnCloseRequest)
                    self->OnCloseRequest();
                else
                    self->Hide();
            },
            &form);
    }

    int handle(int event) override {
        switch (event) {
        case FL_FOCUS:
            // The first activation gives the focus to the first button in tab order; later ones
            // keep whatever had it.
            if (!activated_) {
                activated_ = true;
                form_.FocusFirst();
                return 1;
            }
            break;
        case FL_KEYBOARD:
            if (Fl::event_key() == FL_Tab) {
                form_.FocusNext((Fl::event_state() & FL_SHIFT) == 0);
                return 1;
            }
            break;
        default:
            break;
        }
        return Fl_Window::handle(event);
    }

private:
    TForm &form_;
    bool activated_ = false;
};

TForm::TForm() : window_(new FormWindow(*this)), clientArea_(nullptr), fontIndex_(FL_FREE_FONT) {
    // The client area paints the whole window. The window itself paints nothing, so the server
    // has no background of its own to fill in: a window whose GUI thread is busy shows what
    // was last drawn on it, as a frozen window should.
    window_->box(FL_NO_BOX);
    window_->begin();
    clientArea_ = new ClientArea;
    clientArea_->box(FL_FLAT_BOX);
    clientArea_->hscrollbar.clear_visible_focus();
    clientArea_->scrollbar.clear_visible_focus();
    clientArea_->end();
    window_->end();
    window_->resizable(clientArea_);
}

TForm::~TForm() {
    framed_.reset();
    buttons_.clear(); // while their widgets still belong to the window
    delete window_;
}

const LayoutSetters<TForm> &TForm::LayoutProperties() {
    using P = const LayoutProperty &;
    using B = const LayoutBindings &;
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

void TForm::ApplyFont() {
    const char style = Font.Bold ? (Font.Italic ? 'P' : 'B') : (Font.Italic ? 'I' : ' ');
    Fl::set_font(static_cast<Fl_Font>(fontIndex_),
                 LastingFontName(style + std::string(SubstituteFont(Font.Name))));
    const Fl_Color text = ToFlColor(Font.Color);
    for (const auto &button : buttons_) {
        Fl_Button &widget = button->Widget();
        widget.labelfont(static_cast<Fl_Font>(fontIndex_));
        widget.labelsize(std::abs(Font.Height));
        widget.labelcolor(text);
    }
}

int TForm::MeasureTextHeight() const {
    fl_font(static_cast<Fl_Font>(fontIndex_), std::abs(Font.Height));
    return fl_height();
}

void TForm::ScaleForScreen() {
    const int screenPixelsPerInch = ScreenPixelsPerInch();
    if (screenPixelsPerInch == PixelsPerInch)
        return;
    Font.Height = MulDiv(Font.Height, screenPixelsPerInch, PixelsPerInch);
    PixelsPerInch = screenPixelsPerInch;
    ApplyFont();
    const int newTextHeight = MeasureTextHeight();
    if (newTextHeight == TextHeight || newTextHeight <= 0)
        return;
    for (const auto &button : buttons_) {
        button->Left = MulDiv(button->Left, newTextHeight, TextHeight);
        button->Top = MulDiv(button->Top, newTextHeight, TextHeight);
        button->Width = MulDiv(button->Width, newTextHeight, TextHeight);
        button->Height = MulDiv(button->Height, newTextHeight, TextHeight);
    }
    TextHeight = newTextHeight;
}

void TForm::Arrange() {
    window_->label(Caption.c_str());
    const Fl_Color face = ToFlColor(Color);
    window_->color(face);
    clientArea_->color(face);
    ApplyFont();
    ScaleForScreen();
    for (const auto &button : buttons_) {
        Fl_Button &widget = button->Widget();
        widget.color(ToFlColor(clBtnFace));
        widget.resize(button->Left, button->Top, button->Width, button->Height);
        clientArea_->add(widget);
    }
    // Provisional: Show() fits the frame around the client area.
    window_->resize(Left, Top, std::max(Width, 1), std::max(Height, 1));
    clientArea_->resize(0, 0, window_->w(), window_->h());
}

void TForm::Show() {
    Arrange();
    // Left, Top, Width and Height give the outer rectangle, frame included.
    framed_ = std::make_unique<FramedWindow>(*window_, [this](const FrameExtents &frame) {
        return ClientRect{Left + frame.left, Top + frame.top,
                          std::max(Width - frame.left - frame.right, 1),
                          std::max(Height - frame.top - frame.bottom, 1)};
    });
    window_->size_range(1, 1);
    framed_->Show();
    handle_ = static_cast<HWND>(fl_xid(window_));
}

bool TForm::Visible() const {
    return window_->shown() != 0;
}

void TForm::Hide() {
    window_->hide();
}

void TForm::FocusFirst() {
    Fl::focus(nullptr);
    FocusNext(true);
}

void TForm::FocusNext(bool forward) {
    const int count = static_cast<int>(buttons_.size());
    int current = forward ? -1 : count;
    for (int i = 0; i < count; ++i)
        if (Fl::focus() == &buttons_[static_cast<std::size_t>(i)]->Widget())
            current = i;
    for (int step = 1; step <= count; ++step) {
        int next = (current + (forward ? step : -step)) % count;
        if (next < 0)
            next += count;
        Fl_Button &widget = buttons_[static_cast<std::size_t>(next)]->Widget();
        if (widget.active_r() && widget.visible_r() && widget.take_focus())
            return;
    }
    Fl::focus(window_);
}
