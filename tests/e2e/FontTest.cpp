// The captions' font on machines with other fonts than the one the layout is measured for, each
// given to the program alone through a fontconfig configuration of its own.
#include "Display.h"
#include "Process.h"
#include "Program.h"
#include "Screen.h"
#include "Wait.h"
#include "Windows.h"
#include "Xvfb.h"

#include <FL/Enumerations.H>
#include <fontconfig/fontconfig.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A font family's regular face, and the package in scripts/packages/ that installs it.
struct Font {
    std::string family;
    std::string package;
};
const Font LiberationSans{"Liberation Sans", "fonts-liberation2"};
const Font DejaVuSans{"DejaVu Sans", "fonts-dejavu-core"};
const Font Inconsolata{"Inconsolata", "fonts-inconsolata"}; // Latin only

// The file of a family's regular face, found as the program finds its fonts: the one that
// fontconfig matches to the family's name, as fc-match does. Releases keep the files in folders of
// their own.
std::string FontFile(const Font &font) {
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(font.family.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string file;
    FcChar8 *value = nullptr;
    // A family that is not installed matches another one.
    for (int i = 0; match != nullptr && file.empty() &&
                    FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch;
         ++i)
        if (reinterpret_cast<const char *>(value) == font.family &&
            FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch)
            file = reinterpret_cast<const char *>(value);
    if (match != nullptr)
        FcPatternDestroy(match);
    if (file.empty())
        throw std::runtime_error(font.family + " is not installed: " + font.package +
                                 ", scripts/install-packages build test");
    return file;
}

// A fontconfig configuration, in a directory of its own, that knows only `fonts`.
class FontConfiguration {
public:
    FontConfiguration(const std::string &name, const std::vector<Font> &fonts)
        : directory_(testing::TempDir() + "/fonts-" + name) {
        fs::remove_all(directory_);
        fs::create_directories(directory_ / "files");
        for (const Font &font : fonts) {
            const std::string file = FontFile(font);
            fs::create_symlink(file, directory_ / "files" / fs::path(file).filename());
        }
        std::ofstream(file()) << "<?xml version=\"1.0\"?>\n"
                              << "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                              << "<fontconfig>\n"
                              << "  <dir>" << (directory_ / "files").string() << "</dir>\n"
                              << "  <cachedir>" << (directory_ / "cache").string()
                              << "</cachedir>\n"
                              << "</fontconfig>\n";
    }
    ~FontConfiguration() {
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }
    FontConfiguration(const FontConfiguration &) = delete;
    FontConfiguration &operator=(const FontConfiguration &) = delete;

    std::string file() const { return (directory_ / "fonts.conf").string(); }

private:
    fs::path directory_;
};

// The client area shows the buttons at their stored places and sizes, as in `expected`: the
// background, and each button's top and bottom edges. In between, a wider font's caption may run
// over the frame, and a focus mark may be drawn.
bool ButtonsAtTheirStoredPlaces(const xharness::Image &actual, const xharness::Image &expected) {
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            bool between = false;
            for (const Rect &b : ButtonRects)
                between |= Rect{b.x, b.y + 2, b.width, b.height - 4}.contains(x, y);
            if (!between && actual.pixel(x, y) != expected.pixel(x, y))
                return false;
        }
    return true;
}

struct Fonts {
    std::string name;
    std::vector<Font> fonts;
    int dpi;
    bool drawsTheCaptions; // otherwise one line on stderr names the package that can
};

std::ostream &operator<<(std::ostream &os, const Fonts &fonts) {
    return os << fonts.name;
}

class WithFonts : public testing::TestWithParam<Fonts> {};

TEST_P(WithFonts, TheButtonsKeepTheirPlacesAndMissingLettersAreReported) {
    const FontConfiguration fonts(GetParam().name, GetParam().fonts);
    xharness::XvfbOptions options;
    options.dpi = GetParam().dpi;
    options.width = 1280;
    options.height = 1024;
    xharness::Xvfb server(options);
    xharness::Display d(server.displayName());
    xharness::Process program(
        ProgramPath(), {}, {{"DISPLAY", server.displayName()}, {"FONTCONFIG_FILE", fonts.file()}});
    const auto w = xharness::findWindow(d, "threaddemo", 10s);
    ASSERT_NE(w, 0u) << "no window; stderr: " << program.errors();

    const auto expected = ExpectedClientArea();
    ASSERT_FALSE(expected.empty());
    const Rect area{0, 0, expected.width(), expected.height()};
    EXPECT_TRUE(xharness::waitUntil(
        [&] { return ButtonsAtTheirStoredPlaces(xharness::grab(d, w, area), expected); }, 10s))
        << "the buttons are not at their stored places";
    if (GetParam().drawsTheCaptions) {
        EXPECT_TRUE(xharness::buttonLooksEnabled(d, w, ButtonRects[WithThread]))
            << "no caption on Button1";
    }
    if (HasFailure())
        xharness::grabClient(d, w).savePpm(testing::TempDir() + "/fonts-" + GetParam().name +
                                           ".ppm");

    ASSERT_TRUE(xharness::requestClose(d, w));
    const auto status = program.waitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(status);
    if (GetParam().drawsTheCaptions) {
        EXPECT_EQ(program.errors(), "");
    } else {
        EXPECT_EQ(program.errors(),
                  "threaddemo: no installed font has the letters of the captions; install "
                  "fonts-liberation2\n");
    }
}

// 11 pixels at 100 dpi stay 11 pixels, whatever font draws them.
INSTANTIATE_TEST_SUITE_P(
    Fonts, WithFonts,
    testing::Values(Fonts{"OnlyLiberationSansAt100Dpi", {LiberationSans}, 100, true},
                    Fonts{"OnlyDejaVuSansAt100Dpi", {DejaVuSans}, 100, true},
                    Fonts{"OnlyALatinFont", {Inconsolata}, 96, false},
                    Fonts{"NoFontAtAll", {}, 96, false}),
    [](const testing::TestParamInfo<Fonts> &info) { return info.param.name; });

// DejaVu Sans's line at the layout's 11 pixels and at 17, the layout's font at 144 dpi, as FLTK
// measures it, and where the buttons go when they grow as that line does. FLTK 1.3 measures with
// Xft, which rounds the ascent and the descent up each: 14 and 21 pixels, by half, where
// Liberation's line grows from 13 to 20. FLTK 1.4 measures with Pango, which rounds the line up as
// a whole: 13 and 20 pixels, as Liberation's, so the buttons grow by 20/13 rather than by the
// densities' 3/2.
struct DenseDejaVuSans {
    int lineAt11, lineAt17;
    int button1Left, button2Top; // 216 and 32 in the layout
};
#if FL_API_VERSION >= 10400
constexpr DenseDejaVuSans Dense{13, 20, 332, 49};
#else
constexpr DenseDejaVuSans Dense{14, 21, 324, 48};
#endif

// On a dense screen with only DejaVu Sans, the buttons grow as that font's own line does: not as
// against Liberation's line, by 21/13 with FLTK 1.3, which would push the captions off their
// buttons, nor by the densities' 3/2 where the line grows by another ratio, as with FLTK 1.4.
TEST(WithOnlyDejaVuSans, TheButtonsGrowAtADenseScreenAsItsLineDoes) {
    const FontConfiguration fonts("OnlyDejaVuSansAt144Dpi", {DejaVuSans});
    xharness::XvfbOptions options;
    options.dpi = 144;
    options.width = 1280;
    options.height = 1024;
    xharness::Xvfb server(options);
    xharness::Display d(server.displayName());
    Program program(d, {{"FONTCONFIG_FILE", fonts.file()}});
    const auto w = program.window();
    // The window itself does not grow, so scroll bars hide the buttons' far edges. The near ones
    // are found on screen as the first pixels that are not the window's background, rightwards
    // along the middle of Button1 and downwards through Button2, from below Button1.
    const Rect button1 = ButtonRects[WithThread], button2 = ButtonRects[WithoutThread];
    const auto grown = [](int length) { return length * Dense.lineAt17 / Dense.lineAt11; };
    xharness::Image client;
    const auto firstEdge = [&](int x, int y, int dx, int dy) {
        const auto background = client.pixel(5, 5);
        for (; x < client.width() && y < client.height(); x += dx, y += dy)
            if (client.pixel(x, y) != background)
                return dx != 0 ? x : y;
        return -1;
    };
    int left = -1, top = -1;
    EXPECT_TRUE(xharness::waitUntil(
        [&] {
            client = xharness::grabClient(d, w);
            left = firstEdge(button1.x, button1.height / 2, 1, 0);
            top = firstEdge(grown(button2.x) + 10, grown(button1.height) + 2, 0, 1);
            return left == Dense.button1Left && top == Dense.button2Top;
        },
        5s))
        << "Button1's left edge at " << left << ", Button2's top edge at " << top << "; "
        << Dense.button1Left << " and " << Dense.button2Top << " for a line of " << Dense.lineAt11
        << " growing to " << Dense.lineAt17;
    if (HasFailure())
        client.savePpm(testing::TempDir() + "/dejavu-144.ppm");
    ExpectCleanExit(program.process(), program.Close());
}

} // namespace
} // namespace e2e
