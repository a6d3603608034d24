// The Windows side's own: a program's path there may use either separator.
#include "Application.h"

#include <gtest/gtest.h>

TEST(ApplicationTitle, TakesTheFileNameAfterEitherSeparatorOnWindows) {
    const struct {
        const char *path, *title;
    } cases[] = {
        {"C:\\Program Files\\Demo\\THREADDEMO.EXE", "Threaddemo"},
        {"C:\\Users\\Ученик\\ПОТОКИ.exe", "Потоки"},
        {"\\\\server\\share\\demo.v2\\Project1.exe", "Project1"},
        {"D:/mixed\\Thread.Demo.exe", "Thread"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TitleFromProgramPath(c.path), c.title) << c.path;
}
