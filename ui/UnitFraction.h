// Display form of a small rational such as an exposure time: 10/2500 reads
// better as 1/250.
#pragma once

#include <cstdint>

// When 0 < |n| < |d| and |d| / |n| lies within 0.01 of the whole number c
// nearest to it, the rational becomes (+-1, +-c) with the signs of n and d;
// otherwise it is left alone.
void ReduceToUnitFraction(int32_t& numerator, int32_t& denominator);
