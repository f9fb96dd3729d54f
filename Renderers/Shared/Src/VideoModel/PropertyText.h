// Conversions of host property texts into values, with the C library's parsing rules
// (leading white space skipped, optional sign, decimal digits up to the first character that
// does not fit, 0 when no digit is found) and fixed integer widths on every platform.
#pragma once

#include <cstdint>

/// Decimal integer as a boolean: true when the value is not 0.
bool PropertyTextToBool(const char* text);

/// Decimal integer, saturated to [-2147483648, 2147483647].
int32_t PropertyTextToInt32(const char* text);

/// Decimal integer as an unsigned 32-bit value: a leading minus negates modulo 2^32, a
/// magnitude above 4294967295 gives 4294967295 whatever the sign.
uint32_t PropertyTextToUInt32(const char* text);

/// Decimal integer, saturated to the int64 range.
int64_t PropertyTextToInt64(const char* text);

/// Floating-point text as the C library's strtod reads it.
double PropertyTextToDouble(const char* text);
