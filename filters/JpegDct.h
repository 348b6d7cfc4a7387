// The 8 x 8 block transforms of the JPEG file-size optimiser: the standard
// luminance quantisation table, the zigzag order, an integer DCT pair at
// orthonormal scale (a flat block of value v gives coefficient 0 = 8 v) and
// the coefficient shrink that removes blocking near black and white.
#pragma once

#include <cstdint>

// The standard luminance quantisation table, natural (row-major) order.
extern const int32_t kStandardLumaTable[64];
// Natural position -> zigzag index.
extern const uint8_t kZigzagIndex[64];
// Zigzag index -> natural position.
extern const uint8_t kNaturalPosition[64];

// 64 samples, row-major, not level-shifted, into 64 coefficients in zigzag order.
void ForwardDct8x8(const int32_t* samples, int16_t* coefficients);
// 64 coefficients in zigzag order into 64 row-major samples, not clamped.
void InverseDct8x8(const int16_t* coefficients, int32_t* samples);

// Shrinks the magnitudes of coefficients 1 .. 63 (zigzag order) by an amount
// that grows with the distance of the block's mean from mid-grey.
void DeblockCoefficients(int16_t* coefficients);
