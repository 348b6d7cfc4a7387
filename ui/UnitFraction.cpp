#include "ui/UnitFraction.h"

#include <cmath>

void ReduceToUnitFraction(int32_t& numerator, int32_t& denominator) {
    // In 64 bits: the magnitude of INT32_MIN does not fit 32.
    const int64_t n = numerator, d = denominator;
    const int64_t an = n < 0 ? -n : n, ad = d < 0 ? -d : d;
    if (n == 0 || d == 0 || an >= ad)
        return;
    const double q = double(ad) / double(an);
    const int64_t c = int64_t(q + 0.5);
    if (std::fabs(q - double(c)) > 0.01)
        return;
    // c <= |d|, so -c fits whenever d < 0 and c fits whenever d > 0.
    numerator = n > 0 ? 1 : -1;
    denominator = int32_t(d > 0 ? c : -c);
}
