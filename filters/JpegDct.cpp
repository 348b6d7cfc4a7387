/*
 * Moves 8 x 8 blocks between samples and frequency coefficients by running a one-dimensional
 * 8-point transform along one axis and then the other. The forward direction takes rows first, the
 * inverse columns first, with 64-bit intermediates between the passes. The two passes together
 * gain a factor of 8, which the second pass of either direction shifts out with the fixed-point
 * bits. The coefficient shrink works in place on forward output, before the inverse, and relies on
 * that scale to read the block's mean. The only shared state is constant tables.
 */
#include "filters/JpegDct.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

const int32_t kStandardLumaTable[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};

// The inverse permutation of kNaturalPosition, so a change to one needs the same change in the
// other: position 8 (row 1, column 0) has index 2, and kNaturalPosition[2] is 8.
const uint8_t kZigzagIndex[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,
};

const uint8_t kNaturalPosition[64] = {
    0,  1,  8,  16, 9,  2,  3,  10,  //
    17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34,  //
    27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36,  //
    29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46,  //
    53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// The rotations of the 8-point factorisation, as 13-bit fixed-point constants.
constexpr int64_t k0_298 = 2446, k0_390 = 3196, k0_541 = 4433, k0_765 = 6270, k0_899 = 7373,
                  k1_175 = 9633, k1_501 = 12299, k1_847 = 15137, k1_961 = 16069, k2_053 = 16819,
                  k2_562 = 20995, k3_072 = 25172;
// Tied to the constants above, each a factor times 8192 (9633 / 8192 is about 1.176); changing one
// without the other breaks the scale of the rotated outputs.
constexpr int kConstBits = 13;

// One 8-point forward transform. Outputs 0 and 4 are plain sums; the others
// carry the constants' 2^13.
void ForwardLine(const int64_t* d, int64_t* out) {
    // Sums of mirrored inputs feed the even outputs, differences the odd ones.
    const int64_t t0 = d[0] + d[7], t7 = d[0] - d[7];
    const int64_t t1 = d[1] + d[6], t6 = d[1] - d[6];
    const int64_t t2 = d[2] + d[5], t5 = d[2] - d[5];
    const int64_t t3 = d[3] + d[4], t4 = d[3] - d[4];

    const int64_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
    out[0] = e10 + e11;
    out[4] = e10 - e11;
    // Sharing this product makes the rotation cost three multiplications instead of four.
    const int64_t rot = (e12 + e13) * k0_541;
    out[2] = rot + e13 * k0_765;
    out[6] = rot - e12 * k1_847;

    const int64_t common = (t4 + t5 + t6 + t7) * k1_175;
    const int64_t a = -(t4 + t7) * k0_899, b = -(t5 + t6) * k2_562;
    const int64_t c = -(t4 + t6) * k1_961 + common, e = -(t5 + t7) * k0_390 + common;
    out[7] = t4 * k0_298 + a + c;
    out[5] = t5 * k2_053 + b + e;
    out[3] = t6 * k3_072 + b + c;
    out[1] = t7 * k1_501 + a + e;
}

// One 8-point inverse transform; every output carries 2^13.
void InverseLine(const int64_t* in, int64_t* out) {
    const int64_t rot = (in[2] + in[6]) * k0_541;
    const int64_t e2 = rot - in[6] * k1_847, e3 = rot + in[2] * k0_765;
    // Inputs 0 and 4 meet no constant, so they are shifted up to the 2^13 of the rotated terms
    // before being added to them.
    const int64_t e0 = (in[0] + in[4]) << kConstBits, e1 = (in[0] - in[4]) << kConstBits;
    const int64_t t10 = e0 + e3, t13 = e0 - e3, t11 = e1 + e2, t12 = e1 - e2;

    const int64_t o0 = in[7], o1 = in[5], o2 = in[3], o3 = in[1];
    const int64_t common = (o0 + o1 + o2 + o3) * k1_175;
    const int64_t a = -(o0 + o3) * k0_899, b = -(o1 + o2) * k2_562;
    const int64_t c = -(o0 + o2) * k1_961 + common, e = -(o1 + o3) * k0_390 + common;
    const int64_t r0 = o0 * k0_298 + a + c, r1 = o1 * k2_053 + b + e;
    const int64_t r2 = o2 * k3_072 + b + c, r3 = o3 * k1_501 + a + e;

    // Mirrored outputs share the even part and differ only in the sign of the odd part.
    out[0] = t10 + r3;
    out[7] = t10 - r3;
    out[1] = t11 + r2;
    out[6] = t11 - r2;
    out[2] = t12 + r1;
    out[5] = t12 - r1;
    out[3] = t13 + r0;
    out[4] = t13 - r0;
}

// Rounds to nearest, halves upwards: with 3 bits, 12 gives 2 and -12 gives -1. bits must be at
// least 1.
int64_t Descale(int64_t x, int bits) { return (x + (int64_t(1) << (bits - 1))) >> bits; }

}  // namespace

void ForwardDct8x8(const int32_t* samples, int16_t* coefficients) {
    int64_t rows[64];
    int64_t line[8], out[8];
    for (int r = 0; r < 8; ++r) {
        for (int i = 0; i < 8; ++i)
            line[i] = samples[r * 8 + i];
        ForwardLine(line, out);
        for (int i = 0; i < 8; ++i)
            rows[r * 8 + i] = i == 0 || i == 4 ? out[i] : Descale(out[i], kConstBits);
    }
    for (int col = 0; col < 8; ++col) {
        for (int i = 0; i < 8; ++i)
            line[i] = rows[i * 8 + col];
        ForwardLine(line, out);
        for (int row = 0; row < 8; ++row) {
            // The extra 3 bits remove the gain of 8: a flat block of 100 has 800 after the rows,
            // 6400 after the columns and 800 here. Samples of 0 to 255 keep results within 2040 in
            // magnitude, so the cast is lossless.
            const int64_t v = row == 0 || row == 4 ? Descale(out[row], 3) : Descale(out[row], kConstBits + 3);
            coefficients[kZigzagIndex[row * 8 + col]] = int16_t(v);
        }
    }
}

void InverseDct8x8(const int16_t* coefficients, int32_t* samples) {
    int64_t columns[64];
    int64_t line[8], out[8];
    for (int col = 0; col < 8; ++col) {
        for (int row = 0; row < 8; ++row)
            line[row] = coefficients[kZigzagIndex[row * 8 + col]];
        InverseLine(line, out);
        for (int row = 0; row < 8; ++row)
            columns[row * 8 + col] = Descale(out[row], kConstBits);
    }
    for (int row = 0; row < 8; ++row) {
        InverseLine(columns + row * 8, out);
        for (int i = 0; i < 8; ++i)
            samples[row * 8 + i] = int32_t(Descale(out[i], kConstBits + 3));
    }
}

void DeblockCoefficients(int16_t* coefficients) {
    const int32_t mean = coefficients[0] / 8;
    // Cubing leaves mid-tones nearly alone, and the divisors make bright blocks lose more than
    // equally distant dark ones: at k = 16, a mean of 192 cuts 2, a mean of 64 nothing.
    const double t = mean > 128 ? (mean - 128) / 128.0 : (128 - mean) / 256.0;
    const double b = t * t * t;
    for (int k = 1; k < 64; ++k) {
        const int32_t c = coefficients[k];
        const int32_t cut = int32_t(4.0 * std::sqrt(double(k)) * b);
        // Stopping at zero keeps a small coefficient from changing sign.
        const int32_t magnitude = std::max(0, std::abs(c) - cut);
        coefficients[k] = int16_t(c < 0 ? -magnitude : magnitude);
    }
}
