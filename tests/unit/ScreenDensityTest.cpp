#include "Forms.h"
#include "window/XftDpi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

TEST(XftDpiFromResources, ReadsTheDesktopsSettingAndNothingElse) {
    const struct {
        const char *resources;
        std::optional<int> dpi;
    } cases[] = {
        {"Xft.dpi: 144\n", 144},
        {"Xft.antialias: 1\nXft.dpi:\t192\nXft.hinting: 1\n", 192},
        {"Xft.dpi: 120.5\n", 121}, // fractional scaling, rounded
        {"Xft.dpi: 96.0\n", 96},
        {"*dpi: 120\n", 120}, // matches Xft.dpi as it does for Xft itself
        {"Xft.Dpi: 110\n", 110},
        {"", std::nullopt},
        {"Xft.antialias: 1\n", std::nullopt},
        {"Xterm.dpi: 144\n", std::nullopt},
        {"Xft.dpi: high\n", std::nullopt},
        {"Xft.dpi: 0\n", std::nullopt},
        {"Xft.dpi: -96\n", std::nullopt},
        {"Xft.dpi: 1e9\n", std::nullopt},
        {"Xft.dpi: nan\n", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(XftDpiFromResources(c.resources), c.dpi) << c.resources;
}

// Line heights of two real fonts, as Xft measures them, by pixel height: the layout's own font is
// drawn with Liberation Sans, whose line at 11 pixels is the layout's 13; DejaVu Sans stands in
// for it where Liberation Sans is missing, with a line of 14 at 11 pixels.
int LiberationSansLine(int fontHeight) {
    const std::map<int, int> lines = {{11, 13}, {14, 16}, {17, 20}, {22, 25}};
    return lines.at(std::abs(fontHeight));
}
int DejaVuSansLine(int fontHeight) {
    const std::map<int, int> lines = {{11, 14}, {14, 17}, {17, 21}, {22, 27}};
    return lines.at(std::abs(fontHeight));
}

TEST(ScaleForDensity, ScalesTheControlsByHowMuchTheFontItselfGrows) {
    const struct {
        const char *font;
        int (*line)(int);
        int layoutDpi, layoutHeight, screenDpi;
        int fontHeight, lineAfter, lineBefore; // equal lines: the controls keep their size
    } cases[] = {
        {"Liberation Sans", LiberationSansLine, 96, -11, 96, -11, 1, 1},
        // 11 * 100 / 96 is 11.46: the same font, nothing to scale
        {"Liberation Sans", LiberationSansLine, 96, -11, 100, -11, 1, 1},
        {"Liberation Sans", LiberationSansLine, 96, -11, 120, -14, 16, 13},
        {"Liberation Sans", LiberationSansLine, 96, -11, 144, -17, 20, 13},
        {"Liberation Sans", LiberationSansLine, 96, -11, 192, -22, 25, 13},
        // a layout made on a denser screen shrinks
        {"Liberation Sans", LiberationSansLine, 144, -17, 96, -11, 13, 20},
        {"DejaVu Sans", DejaVuSansLine, 96, -11, 100, -11, 1, 1},
        {"DejaVu Sans", DejaVuSansLine, 96, -11, 120, -14, 17, 14},
        {"DejaVu Sans", DejaVuSansLine, 96, -11, 144, -17, 21, 14},
    };
    for (const auto &c : cases) {
        const DensityScaling scaling =
            ScaleForDensity(c.layoutHeight, c.layoutDpi, c.screenDpi, c.line);
        EXPECT_EQ(scaling.fontHeight, c.fontHeight) << c.font << " at " << c.screenDpi << " dpi";
        EXPECT_EQ(scaling.lineAfter * c.lineBefore, scaling.lineBefore * c.lineAfter)
            << c.font << " at " << c.screenDpi << " dpi scales the controls by "
            << scaling.lineAfter << "/" << scaling.lineBefore;
    }
}

TEST(ScaleForDensity, AFontThatCannotBeMeasuredScalesNothing) {
    const DensityScaling scaling = ScaleForDensity(-11, 96, 144, [](int) { return 0; });
    EXPECT_EQ(scaling.fontHeight, -17);
    EXPECT_EQ(scaling.lineAfter, scaling.lineBefore);
}
