#include "XftDpi.h"

#include <gtest/gtest.h>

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
