/*
 * Formats integers and scales them by a ratio, with the product held in 64 bits.
 */
#include "SysUtils.h"

#include <charconv>
#include <cstdlib>

String IntToStr(int Value) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, Value);
    return String(digits, result.ptr);
}

int MulDiv(int Value, int Numerator, int Denominator) {
    if (Denominator == 0)
        return -1;
    const std::int64_t product = std::int64_t{Value} * Numerator;
    // Half the divisor makes ties round away from zero: -5 * 1 / 2 gives -((5 + 1) / 2) = -3.
    const std::int64_t half = std::llabs(Denominator) / 2;
    const bool negative = (product < 0) != (Denominator < 0);
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(Denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}
