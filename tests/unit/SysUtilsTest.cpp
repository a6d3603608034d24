/*
 * Checks three conversions against tables of inputs and expected results: whole numbers to decimal
 * text, scaling by a fraction, and a program's path to its title. The tables lean on the edges,
 * such as the limits of int, a zero denominator and bytes that are not UTF-8.
 */
#include "SysUtils.h"
#include "Application.h"

#include <gtest/gtest.h>

#include <climits>

// INT_MIN is the hard case: its positive counterpart does not fit an int, so the digits cannot
// come from simply negating the value.
TEST(IntToStr, WritesPlainDecimalDigits) {
    const struct {
        int value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {9, "9"},
        {10, "10"},
        {999999, "999999"},
        {1000000, "1000000"},
        {4000000, "4000000"},
        {-7, "-7"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IntToStr(c.value), c.text) << c.value;
}

// For example, -11 * 144 / 96 is -16.5 and gives -17, where rounding halves upwards would give
// -16.
TEST(MulDiv, RoundsHalfAwayFromZero) {
    const struct {
        int value, numerator, denominator, expected;
    } cases[] = {
        {-11, 144, 96, -17}, // -16.5
        {11, 144, 96, 17},
        {-11, 120, 96, -14}, // -13.75
        {216, 20, 13, 332},  // 332.3
        {25, 20, 13, 38},    // 38.46
        {75, 20, 13, 115},   // 115.38
        {13, 13, 13, 13},
        {0, 5, 3, 0},
        {INT_MAX, 2, 2, INT_MAX}, // no overflow on the way
        {7, 1, 0, -1},            // nothing to divide by
    };
    for (const auto &c : cases)
        EXPECT_EQ(MulDiv(c.value, c.numerator, c.denominator), c.expected)
            << c.value << " * " << c.numerator << " / " << c.denominator;
}

// The first character keeps its case, so threaddemo stays as it is and PROJECT1.EXE becomes
// Project1. A name that starts with a dot is cut to nothing.
TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstDotWithTheRestInLowerCase) {
    const struct {
        const char *path, *title;
    } cases[] = {
        {"/usr/bin/threaddemo", "threaddemo"},
        {"threaddemo", "threaddemo"},
        {"/opt/Demo/PROJECT1.EXE", "Project1"},
        {"./Thread.Demo.bin", "Thread"},
        {"/a.b/c", "c"}, // dots in directories do not count
        {"/x/.hidden", ""},
        {"Ärger.Demo", "Ärger"},
        {"ÜBUNG", "Übung"},
        {"/opt/ПОТОКИ.exe", "Потоки"},
        {"ÄÖÜ", "Äöü"},
        {"\xC4RGER", "\xC4rger"}, // a byte that is not UTF-8 is kept as it is
        {"AB\xFF", "Ab\xFF"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TitleFromProgramPath(c.path), c.title) << c.path;
}
