// The number reader of typed values: a decimal number, or a fraction of two
// decimal numbers separated by a slash ("1/4", "2.5", "-3e2/10").
#pragma once

#include <string_view>

// False for a text that starts with a letter (any character from ':' on), for
// a part that holds no number ("", "/4", "-", "3/x") and for a divisor whose
// magnitude is below 1e-8. Each part is read as the C library reads a number:
// leading blanks, sign, digits, point, exponent; it stops at the first stray
// character.
bool ParseRational(std::u16string_view text, double& result);
