#include "SysUtils.h"

#include <charconv>
#include <cstdlib>

String IntToStr(int value) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return String(digits, result.ptr);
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
