// The form's FLTK half: the top-level window it shows as, with a scrolling client area that holds
// the buttons, placed for the window manager's frame.
#include "Forms.h"

#include "ButtonWidget.h"
#include "Colors.h"
#include "FontCoverage.h"
#include "FormWindow.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/platform.H>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace {

// Fonts that a layout may name but the system does not have, and what to draw with instead: a
// font of the same line height that has Cyrillic letters.
const char *SubstituteFont(const std::string &name) {
    if (name == "MS Sans Serif")
        return "Liberation Sans";
    return name.c_str();
}

// The package that has the substitute fonts above.
constexpr const char *SubstituteFontPackage = "fonts-liberation2";

// Whether any font is installed to draw the buttons' captions with. When no installed font has
// all their letters, the captions come out as boxes, or not at all, and a line on stderr says
// which package has a font that can draw them.
bool CheckCaptionFonts(const std::vector<std::unique_ptr<TButton>> &buttons) {
    std::string captions;
    for (const auto &button : buttons)
        captions += button->GetCaption();
    const FontCoverage coverage = InstalledFontsCover(captions);
    if (coverage != FontCoverage::Complete)
        std::fprintf(stderr, "%s: no installed font has the letters of the captions; install %s\n",
                     program_invocation_short_name, SubstituteFontPackage);
    return coverage != FontCoverage::NoFonts;
}

// FLTK keeps the name it is given for a font, so each name lives as long as the program.
const char *LastingFontName(const std::string &name) {
    static auto *const names = new std::set<std::string>;
    return names->insert(name).first->c_str();
}

} // namespace

ClientArea::ClientArea() : Fl_Scroll(0, 0, 1, 1) {}

int ClientArea::handle(int event) {
    if (event == FL_KEYBOARD && Fl::event_key() == FL_Tab)
        return 0;
    return Fl_Scroll::handle(event);
}

void ClientArea::InView(int &x, int &y, int &width, int &height) {
    bbox(x, y, width, height);
}

FormWindow::FormWindow(TForm &form) : Fl_Window(0, 0, 1, 1), form_(form) {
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

int FormWindow::handle(int event) {
    switch (event) {
    case FL_UNFOCUS:
        // Every move of the focus away from the window or anything in it passes here, with the
        // new holder already in Fl::focus(); leaving the window moves it to nobody, and what held
        // it last is what had it before.
        if (Fl::focus() != nullptr)
            heldFocus_ = Fl::focus() == this;
        break;
    case FL_FOCUS:
        // The first activation gives the focus to the first button in tab order; later ones keep
        // whatever had it. FLTK asks the window to take the focus again both when it is active
        // again and when a button turns enabled while the window holds the focus, and would hand
        // it to a button: the end of a run would move the focus to a button nobody chose.
        if (!activated_) {
            activated_ = true;
            form_.FocusFirst();
            return 1;
        }
        if (heldFocus_)
            return 1;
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

void FormWindow::draw() {
    Fl_Window::draw();
    if (onFirstDrawn)
        std::exchange(onFirstDrawn, nullptr)();
}

TForm::TForm() : window_(std::make_unique<FormWindow>(*this)) {
    // The client area paints the whole window. The window itself paints nothing, so the server
    // has no background of its own to fill in: a window whose GUI thread is busy shows what
    // was last drawn on it, as a frozen window should.
    window_->box(FL_NO_BOX);
    window_->begin();
    auto *clientArea = new ClientArea;
    clientArea->box(FL_FLAT_BOX);
    clientArea->hscrollbar.clear_visible_focus();
    clientArea->scrollbar.clear_visible_focus();
    clientArea->end();
    window_->end();
    window_->resizable(clientArea);
    window_->clientArea = clientArea;
}

TForm::~TForm() {
    window_->framed.reset();
    buttons_.clear(); // while their widgets still belong to the window
    window_.reset();
}

void TForm::ApplyFont() {
    const char style = Font.Bold ? (Font.Italic ? 'P' : 'B') : (Font.Italic ? 'I' : ' ');
    Fl::set_font(window_->font, LastingFontName(style + std::string(SubstituteFont(Font.Name))));
    const Fl_Color text = ToFlColor(Font.Color);
    for (const auto &button : buttons_) {
        ButtonWidget &widget = button->Widget();
        widget.labeltype(window_->fontsInstalled ? FL_NORMAL_LABEL : FL_NO_LABEL);
        widget.labelfont(window_->font);
        widget.labelsize(std::abs(Font.Height));
        widget.labelcolor(text);
    }
}

int TForm::MeasureTextHeight(int fontHeight) const {
    if (!window_->fontsInstalled)
        return 0;
    fl_font(window_->font, std::abs(fontHeight));
    return fl_height();
}

void TForm::Arrange() {
    window_->label(Caption.c_str());
    const Fl_Color face = ToFlColor(Color);
    window_->color(face);
    window_->clientArea->color(face);
    window_->fontsInstalled = CheckCaptionFonts(buttons_);
    ApplyFont();
    ScaleForScreen();
    for (const auto &button : buttons_) {
        ButtonWidget &widget = button->Widget();
        widget.color(ToFlColor(clBtnFace));
        widget.resize(button->Left, button->Top, button->Width, button->Height);
        window_->clientArea->add(widget);
    }
    // Provisional: Show() fits the frame around the client area.
    window_->resize(Left, Top, std::max(Width, 1), std::max(Height, 1));
    window_->clientArea->resize(0, 0, window_->w(), window_->h());
}

void TForm::Show() {
    Arrange();
    // Left, Top, Width and Height give the outer rectangle, frame included.
    auto &framed = window_->framed;
    framed = std::make_unique<FramedWindow>(*window_, [this](const FrameExtents &frame) {
        return InsideOf({Left, Top, Width, Height}, frame);
    });
    window_->size_range(1, 1);
    framed->Show();
    handle_ = static_cast<HWND>(fl_xid(window_.get()));
}

bool TForm::Visible() const {
    return window_->shown() != 0;
}

void TForm::Hide() {
    window_->hide();
}

void TForm::FocusWindow() {
    Fl::focus(window_.get());
}
