// Tone tables: 65536 u16 entries mapping a 16-bit channel value to a new one.
// The builders that take a table transform its entries in turn, so several
// can be applied to the same table (start from the identity). Shared by most
// colour filters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagecore/PixelRecords.h"

constexpr size_t kToneTableSize = 65536;
// A curve: output values at the 131 fixed input positions of CurvePointX.
constexpr int kCurvePoints = 131;

// The input position of curve point i: dense in the shadows, where the linear
// working space packs the visible tones.
int32_t CurvePointX(int i);

// The grey level of a working-space pixel.
inline uint32_t GreyLevel(const uint16_t* bgra) { return (6u * bgra[1] + 3u * bgra[2] + bgra[0]) / 10u; }

inline uint16_t Clamp16(int64_t v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); }

void IdentityToneTable(uint16_t* table);
// Every entry times the gain, easing into the identity over the top `knee`
// values. A negative (or not-a-number) gain is taken as 0.
void ScaleToneTable(uint16_t* table, double gain, int32_t knee);
// Every entry's distance from 32768 times the factor, easing into the
// identity over the outer `knee` values at both ends. Negative factor: 0.
void ContrastToneTable(uint16_t* table, double factor, int32_t knee);
// Adds amount x sin(2 pi a) in normalised units.
void SineToneTable(uint16_t* table, double amount);
// Overwrites the table with a levels stretch of black .. white to 0 .. 65535
// in the sRGB-encoded domain.
void StretchToneTable(uint16_t* table, int32_t black, int32_t white);
// Overwrites the table with the piecewise-linear curve through the points.
void ExpandCurvePoints(uint16_t* table, const uint16_t* points);

// Channel c (0 B, 1 G, 2 R) of every pixel of `image` through the table.
void ApplyToneTable(Bitmap64* image, int channel, const uint16_t* table);
