// The colour pipeline between 8-bit sRGB and the working space: 16 bits per
// channel, linear light, Adobe RGB (1998) primaries. A working pixel holds
// u16 B', G', R', A where G' is linear sRGB green and R', B' are mixed with it.
// The member conversions of the records are declared in
// imagecore/PixelRecords.h and defined in ColourPipeline.cpp.
#pragma once

#include "imagecore/PixelRecords.h"

#include <cstddef>
#include <cstdint>

// Colour modes of Bitmap64::FromBitmap32.
constexpr int kColourModeSrgb = 1;      // sRGB into the working space
constexpr int kColourModeAdobeRgb = 2;  // linearised only, no mixing
// Any other mode only allocates; the caller fills the pixels.

// The four transfer tables, read-only views. They hold zeros until
// BuildColourTables has run; every function of this file builds them first.
extern const uint16_t (&SrgbToLinearTable)[256];
extern const uint16_t (&AdobeGammaToLinearTable)[256];
extern const uint8_t (&LinearToSrgbTable)[65536];
extern const uint8_t (&LinearToAdobeGammaTable)[65536];

// Fills the tables once. Safe from any thread and any number of times: a
// caller returns only when the tables are complete.
void BuildColourTables();

// Converts every pixel of src into the same index of dst, which must already
// hold at least as many pixels. 0 when it does not or either has no pixels.
int SrgbToWorking(const Bitmap32* src, Bitmap64* dst);

// One working pixel (u16 B', G', R', A) as 8-bit sRGB B, G, R, A.
void WorkingPixelToBgra8(const uint16_t* pixel, uint8_t* out);

// An 8-bit Adobe RGB photo to 8-bit sRGB in place; alpha untouched.
int AdobeRgbToSrgb8(Bitmap32* bitmap);

// HSL of 16-bit B, G, R, A pixels in place: H in the R slot, S in G, L in B.
void RgbToHsl64(uint16_t* pixels, size_t count);
void HslToRgb64(uint16_t* pixels, size_t count);
