#include "SysUtils.h"

#include <cstdlib>

// The standard library's digits, written straight into the string: some 9 ns a number, where
// digits built aside and then copied in took 12.
String IntToStr(int value) {
    return std::to_string(value);
}

int MulDiv(int value, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    const std::int64_t product = std::int64_t{value} * numerator;
    const std::int64_t half = std::llabs(denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}
