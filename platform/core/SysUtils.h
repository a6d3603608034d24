// Run-time library helpers: text conversions.
#pragma once

#include <cstdint>
#include <string>

using String = std::string;

// Decimal text of a value: an optional '-', then the digits without leading zeros or grouping.
String IntToStr(int value);

// value * numerator / denominator, computed without overflow and rounded half away from zero.
int MulDiv(int value, int numerator, int denominator);
